#pragma once

// The entries of a ZIP archive and their data, as libarchive reads them. This stays apart
// from the rest of the reader because libarchive's `struct archive` and the namespace
// `archive` cannot both be declared in one translation unit.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zip {

// Every failure of the reading, its text naming the archive or the entry.
class ReadError : public std::runtime_error {
 public:
  using runtime_error::runtime_error;
};

struct Entry {
  std::string name;  // UTF-8: taken as such with bit 11 set, else decoded from code page 437
  bool encrypted = false;
  bool is_link = false;
  std::string link_text;       // a link's target, when `is_link`
  bool has_unix_mode = false;  // a regular file whose archive records a Unix mode
  unsigned mode = 0;           // its permission bits, when `has_unix_mode`
};

// Reads the entries of one archive in order. The archive stays open for the object's life.
class EntryReader {
 public:
  // Opens the archive at `path`; throws ReadError when it is missing, unreadable or no ZIP archive.
  explicit EntryReader(const std::string& path);
  ~EntryReader();
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  // Moves to the next entry and describes it in `entry`; false after the last one.
  // Throws ReadError for a damaged archive or a name that cannot be decoded.
  bool next(Entry& entry);

  // The next piece of the current entry's data, decompressed; empty once the entry has been
  // read to its end and has passed its CRC-32 check. Throws ReadError naming the entry.
  std::string_view read();

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace zip
