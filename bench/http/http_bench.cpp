// Downloads one URL through the HTTP client the way the updater's worker does (pieces of
// 4096 bytes) and prints the bytes and seconds it took. Run by run.sh beside curl.
//
//   http_bench URL CA_BUNDLE

#include <chrono>
#include <cstdio>
#include <exception>
#include <vector>

#include "http/client.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: http_bench URL CA_BUNDLE\n");
    return 2;
  }
  try {
    http::Options options;
    options.ca_bundle = argv[2];
    const auto start = std::chrono::steady_clock::now();
    http::Response response = http::get(argv[1], {}, options);
    std::vector<char> buffer(4096);
    long long total = 0;
    while (std::size_t n = response.read(buffer)) total += static_cast<long long>(n);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%lld %.3f\n", total, took.count());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "http_bench: %s\n", error.what());
    return 1;
  }
}
