#pragma once

#include <optional>
#include <string>

namespace platform {

// The bytes of the file at `path`, unchanged. nullopt when the file cannot be read to the
// end: missing, no right to read, a folder, or an input/output error on the way.
std::optional<std::string> read_file_if_readable(const std::string& path);

}  // namespace platform
