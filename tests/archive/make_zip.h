#pragma once

// Builds test archives with tests/support/make_zip.py, whose header describes the JSON.

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/run_process.h"

namespace test {

// Writes the archive that `entries` (a JSON list of entries) describes to `path`; throws
// std::runtime_error with the script's complaint when it fails.
inline void make_zip(const std::filesystem::path& path, const std::string& entries) {
  ProcessResult result =
      run_process({PYTHON3_EXECUTABLE, MAKE_ZIP_SCRIPT, path.string(), entries}, ".");
  if (result.exit_code != 0) throw std::runtime_error("make_zip.py failed: " + result.err);
}

}  // namespace test
