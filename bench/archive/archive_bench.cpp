// Unpacks one archive with the updater's reader, for bench.py: archive_bench ARCHIVE FOLDER.

#include <cstdio>
#include <exception>

#include "archive/zip_reader.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE FOLDER\n", argv[0]);
    return 2;
  }
  try {
    archive::extract_all(argv[1], argv[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
