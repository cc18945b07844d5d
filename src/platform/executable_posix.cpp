/*
 * Finds the executable's folder through the /proc/self/exe link and keeps it in a function-local
 * static, so later calls return the stored text.
 */
#include "platform/executable.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/path.h"

namespace platform {
namespace {

std::string read_executable_dir() {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) throw std::system_error(errno, std::generic_category(), "/proc/self/exe");
    // readlink cuts a long path silently, so a completely filled buffer may hold only part of it
    // and is doubled.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return folder_part(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

const std::string& executable_dir() {
  static const std::string dir = read_executable_dir();
  return dir;
}

}  // namespace platform
