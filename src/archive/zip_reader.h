#pragma once

// Unpacking of ZIP archives by the updater's own name rules: every target lies inside the
// destination folder and is a valid Windows name, whatever the archive holds.

#include <stdexcept>
#include <string>

namespace archive {

// A failure of the reader: the file is no ZIP archive or is damaged, or an entry is
// encrypted, uses a method the reader lacks or fails its CRC-32 check.
class Error : public std::runtime_error {
 public:
  using runtime_error::runtime_error;
};

// Opens the ZIP archive at `archive_path` and extracts every entry into the folder
// `destination` (created when absent; nothing in it removed first), by the name rules;
// the archive is closed before this returns or throws. Throws archive::Error (reader
// failures, naming the entry) or std::system_error (a target that cannot be created or written).
void extract_all(const std::string& archive_path, const std::string& destination);

}  // namespace archive
