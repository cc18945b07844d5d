#include "archive/zip_entries.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <clocale>
#include <system_error>

namespace zip {
namespace {

// Large enough that reading never dominates writing, small enough to stay flat.
constexpr std::size_t block_size = 64 * 1024;

std::string error_text(struct archive* handle) {
  const char* text = archive_error_string(handle);
  std::string result = text != nullptr ? text : "unknown error";
  // libarchive marks format errors with EILSEQ and passes the system's errors on as they are.
  int code = archive_errno(handle);
  if (code > 0 && code != EILSEQ) result += ": " + std::generic_category().message(code);
  return result;
}

// libarchive gives 0664, or 0444 for a read-only entry, to entries from systems that record
// no Unix mode; those get the defaults of a new file instead of a DOS attribute.
bool records_unix_mode(unsigned permissions) { return permissions != 0664 && permissions != 0444; }

// libarchive's seekable reader does not recognise an archive without entries; its streaming
// reader does, and an archive it sees end at once is such an empty archive.
bool is_empty_archive(const std::string& path) {
  struct archive* handle = archive_read_new();
  if (handle == nullptr) return false;
  archive_read_support_format_zip_streamable(handle);
  struct archive_entry* entry = nullptr;
  bool empty = archive_read_open_filename(handle, path.c_str(), block_size) == ARCHIVE_OK &&
               archive_read_next_header(handle, &entry) == ARCHIVE_EOF;
  archive_read_free(handle);
  return empty;
}

}  // namespace

struct EntryReader::Handle {
  // libarchive converts names into the character set of the current locale, which cannot
  // hold every name unless it is UTF-8; the caller's locale comes back afterwards.
  Handle() {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    saved_locale = current != nullptr ? current : "C";
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  ~Handle() {
    if (archive != nullptr) archive_read_free(archive);
    std::setlocale(LC_CTYPE, saved_locale.c_str());
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  std::string saved_locale;
  struct archive* archive = nullptr;
  bool empty = false;
  std::string entry_name;
  std::size_t entry_number = 0;
};

EntryReader::EntryReader(const std::string& path) : handle_(std::make_unique<Handle>()) {
  struct archive* reader = archive_read_new();
  if (reader == nullptr) throw ReadError(path + ": cannot set up the ZIP reader");
  handle_->archive = reader;
  // The seekable reader follows the central directory; names without bit 11 are CP437.
  if (archive_read_support_format_zip_seekable(reader) != ARCHIVE_OK ||
      archive_read_set_format_option(reader, "zip", "hdrcharset", "CP437") != ARCHIVE_OK)
    throw ReadError(path + ": " + error_text(reader));
  if (archive_read_open_filename(reader, path.c_str(), block_size) != ARCHIVE_OK) {
    if (!is_empty_archive(path)) throw ReadError(path + ": " + error_text(reader));
    handle_->empty = true;
  }
}

EntryReader::~EntryReader() = default;

bool EntryReader::next(Entry& entry) {
  if (handle_->empty) return false;
  struct archive_entry* header = nullptr;
  int status = archive_read_next_header(handle_->archive, &header);
  if (status == ARCHIVE_EOF) return false;
  ++handle_->entry_number;
  std::string number = "entry " + std::to_string(handle_->entry_number);
  if (status < ARCHIVE_WARN) throw ReadError(number + ": " + error_text(handle_->archive));
  // Only a name flagged as UTF-8 that is none can fail; code page 437 decodes every byte.
  const char* name = archive_entry_pathname_utf8(header);
  if (name == nullptr) throw ReadError(number + ": the name is flagged as UTF-8 but is none");
  handle_->entry_name = name;

  entry.name = name;
  entry.encrypted = archive_entry_is_encrypted(header) != 0;
  entry.is_link = archive_entry_filetype(header) == AE_IFLNK;
  const char* link_text = entry.is_link ? archive_entry_symlink_utf8(header) : nullptr;
  entry.link_text = link_text != nullptr ? link_text : "";
  entry.mode = static_cast<unsigned>(archive_entry_perm(header)) & 0777u;
  entry.has_unix_mode = archive_entry_filetype(header) == AE_IFREG && records_unix_mode(entry.mode);
  return true;
}

std::string_view EntryReader::read() {
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int status = archive_read_data_block(handle_->archive, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return {};
    if (status != ARCHIVE_OK)
      throw ReadError(handle_->entry_name + ": " + error_text(handle_->archive));
    if (size > 0) return {static_cast<const char*>(block), size};
  }
}

}  // namespace zip
