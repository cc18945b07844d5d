/*
 * Turns paths into lists of parts and back, working on the text alone. absolute() puts the working
 * directory before a relative path and rebuilds the text from its parts; relative_path() compares
 * the parts of two such results. The parts are views, so the text that was split must outlive
 * them.
 */
#include "platform/path.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace platform {
namespace {

std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(separator, start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (part == "..") {
        // With nothing left to drop, ".." vanishes: "/a/../../b" yields just "b".
        if (!parts.empty()) parts.pop_back();
      } else {
        parts.push_back(part);
      }
    }
    start = end + 1;
  }
  return parts;
}

std::string working_directory() {
  std::string buffer(256, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE means only that the buffer is too small, so the call is repeated with twice the size.
    if (errno != ERANGE) throw std::system_error(errno, std::generic_category(), "getcwd");
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(buffer.find('\0'));
  return buffer;
}

}  // namespace

std::string join(std::string_view first, std::string_view second) {
  std::string joined(first);
  if (!joined.empty() && joined.back() != separator) joined += separator;
  joined += second;
  return joined;
}

std::string absolute(std::string_view path) {
  std::string full = !path.empty() && path.front() == separator ? std::string(path)
                                                                : join(working_directory(), path);
  std::string normal;
  for (std::string_view part : split(full)) {
    normal += separator;
    normal += part;
  }
  return normal.empty() ? std::string(1, separator) : normal;
}

std::string folder_part(std::string_view path) {
  std::size_t last = path.rfind(separator);
  if (last == std::string_view::npos) return {};
  // A separator at index 0 is the root itself and stays: "/etc" gives "/", "/a/b" gives "/a".
  return std::string(path.substr(0, last == 0 ? 1 : last));
}

std::string relative_path(std::string_view path, std::string_view base) {
  std::string full_path = absolute(path);
  std::string full_base = absolute(base);
  std::vector<std::string_view> to = split(full_path);
  std::vector<std::string_view> from = split(full_base);
  std::size_t common = 0;
  while (common < to.size() && common < from.size() && to[common] == from[common]) ++common;
  std::string relative;
  // One ".." for each part of the base beyond the shared ones: "/a/b/c" against "/a/d" shares "a",
  // so "d" gives ".." and the result is "../b/c".
  for (std::size_t i = common; i < from.size(); ++i) relative = join(relative, "..");
  for (std::size_t i = common; i < to.size(); ++i) relative = join(relative, to[i]);
  return relative.empty() ? "." : relative;
}

}  // namespace platform
