// The updater's download loop without its status hand-overs: one GET through an https
// proxy, the body written to a file in pieces of 4096 bytes with the same progress
// arithmetic. Prints the bytes, the seconds until the headers arrived, the seconds until the
// file was closed and the last progress value. Run by road.py beside the updater itself.
//
//   road_download URL CA_BUNDLE HTTPS_PROXY OUT_FILE

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "http/client.h"
#include "platform/filesystem.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: road_download URL CA_BUNDLE HTTPS_PROXY OUT_FILE\n");
    return 2;
  }
  try {
    using Clock = std::chrono::steady_clock;
    const auto seconds_since = [](Clock::time_point from) {
      return std::chrono::duration<double>(Clock::now() - from).count();
    };
    http::Options options;
    options.ca_bundle = argv[2];
    const auto start = Clock::now();
    http::Response response = http::get(argv[1], {"", argv[3]}, options);
    const double headers_s = seconds_since(start);
    const std::string length = response.header("content-length").value_or("");
    const std::int64_t total_length = std::stoll(length);

    platform::OutputFile file(argv[4]);
    std::array<char, 4096> data;
    std::int64_t dl = 0;
    std::int64_t done = 0;
    while (std::size_t size = response.read(data)) {
      dl += static_cast<std::int64_t>(size);
      file.write(data.data(), size);
      done = dl * 50 / total_length;
    }
    file.close();
    // The last progress value goes out too, so the arithmetic per piece cannot be dropped.
    std::printf("%lld %.6f %.6f %lld\n", static_cast<long long>(dl), headers_s,
                seconds_since(start), static_cast<long long>(done));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "road_download: %s\n", error.what());
    return 1;
  }
}
