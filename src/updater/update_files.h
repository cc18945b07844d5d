#pragma once

#include <ostream>
#include <stdexcept>
#include <string>

namespace updater {

// An update refused before it changed anything, because going on would damage the
// application folder.
class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Installs the unpacked release folder `temp_dir` over the application folder, the parent
// of `BASE_DIR`: copies every unprotected file, deletes the unprotected files the release
// lacks, removes "update_temp" in the working directory and writes "Update und Bereinigung
// abgeschlossen." to `out`. Throws on the first error (std::system_error from the platform
// layer, or UpdateError when `BASE_DIR` is no updater folder of an application folder or
// the release holds no file) before going on.
void update_files(const std::string& BASE_DIR, const std::string& temp_dir, std::ostream& out);

}  // namespace updater
