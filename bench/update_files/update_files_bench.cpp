// Runs one update of an application folder and nothing else, so that bench.py can time
// the updater's copy against other tools: update_files_bench BASE_DIR temp_dir

#include <exception>
#include <iostream>

#include "updater/update_files.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: update_files_bench BASE_DIR temp_dir\n";
    return 2;
  }
  try {
    updater::update_files(argv[1], argv[2], std::cout);
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
