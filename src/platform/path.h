#pragma once

// Path texts as the updater builds them. These are text operations: none of them
// touches the file system, and only absolute() reads the working directory.

#include <string>
#include <string_view>

namespace platform {

// The system's path separator.
inline constexpr char separator = '/';

// Joins two path texts with the separator, adding none when `first` already ends in one.
std::string join(std::string_view first, std::string_view second);

// `path` made absolute against the working directory, with "." and ".." parts resolved
// as text and no doubled or trailing separator. ".." of the root is the root.
// Throws std::system_error when the working directory cannot be read.
std::string absolute(std::string_view path);

// The text of `path` before its last separator; the root keeps its separator.
// A path without a separator has an empty folder part.
std::string folder_part(std::string_view path);

// The part of `path` below `base`, both made absolute first, joined with the separator.
// "." when they are the same folder; ".." parts lead up when `path` lies outside `base`.
std::string relative_path(std::string_view path, std::string_view base);

}  // namespace platform
