#pragma once

// Programs that the tests start get no descriptor of the test's, so they report through
// FIFOs in the test's temporary folder.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

namespace test {

// Makes a FIFO at `path`.
inline void make_fifo(const std::filesystem::path& path) {
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
}

// Everything one writer puts into the FIFO at `path` until it closes it. The bound only
// keeps a program that never starts from hanging the suite.
inline std::string read_fifo(const std::filesystem::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  std::string data;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      ADD_FAILURE() << "nothing came through " << path;
      break;
    }
    char buffer[4096];
    ssize_t received = read(fd, buffer, sizeof buffer);
    if (received > 0) {
      data.append(buffer, static_cast<std::size_t>(received));
    } else if (received == 0 || errno != EAGAIN) {
      break;
    }
  }
  close(fd);
  return data;
}

}  // namespace test
