#include "archive/zip_reader.h"

#include <string_view>
#include <vector>

#include "archive/zip_entries.h"
#include "platform/filesystem.h"
#include "platform/path.h"

namespace archive {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A drive ("C:") or a network share ("//server/share") at the start of `name`, whose
// separators have all become '/'; its length, or 0 when there is none.
std::size_t prefix_length(std::string_view name) {
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return 2;
  if (name.size() < 3 || name[0] != '/' || name[1] != '/' || name[2] == '/') return 0;
  std::size_t server_end = name.find('/', 2);
  if (server_end == std::string_view::npos) return 0;
  std::size_t share_end = name.find('/', server_end + 1);
  if (share_end == server_end + 1) return 0;
  return share_end == std::string_view::npos ? name.size() : share_end;
}

// The parts of an entry name that lead to its target below the destination. What is
// dropped keeps the target inside the destination; what is replaced keeps each part a valid
// Windows name, so that an archive unpacks alike on every system.
std::vector<std::string> target_parts(std::string_view entry_name) {
  std::string name(entry_name);
  for (char& c : name)
    if (c == '\\') c = '/';
  std::string_view rest(name);
  rest.remove_prefix(prefix_length(rest));

  std::vector<std::string> parts;
  while (!rest.empty()) {
    std::size_t end = rest.find('/');
    std::string part(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (part.empty() || part == "." || part == "..") continue;
    for (char& c : part)
      if (std::string_view(":<>|\"?*").find(c) != std::string_view::npos) c = '_';
    while (!part.empty() && part.back() == '.') part.pop_back();
    if (!part.empty()) parts.push_back(std::move(part));
  }
  return parts;
}

void write_file(zip::EntryReader& reader, const zip::Entry& entry, const std::string& target) {
  if (entry.encrypted) throw zip::ReadError(entry.name + ": the entry is encrypted");
  // The first piece is read before the target is touched, so that an entry whose method the
  // reader lacks leaves an existing file as it was.
  std::string_view piece = entry.is_link ? std::string_view(entry.link_text) : reader.read();
  platform::OutputFile file(target);
  while (!piece.empty()) {
    file.write(piece.data(), piece.size());
    piece = reader.read();
  }
  if (entry.has_unix_mode) file.set_permissions(entry.mode);
  file.close();
}

}  // namespace

void extract_all(const std::string& archive_path, const std::string& destination) {
  try {
    zip::EntryReader reader(archive_path);
    platform::create_folders(destination);
    // Archives list the files of a folder together; its creation is not repeated for each.
    std::string created_folder = destination;
    zip::Entry entry;
    while (reader.next(entry)) {
      std::vector<std::string> parts = target_parts(entry.name);
      std::string target = destination;
      std::string parent = destination;
      for (const std::string& part : parts) {
        parent = target;
        target = platform::join(target, part);
      }
      if (!entry.name.empty() && is_separator(entry.name.back())) {
        platform::create_folders(target);
        continue;
      }
      if (parent != created_folder) {
        platform::create_folders(parent);
        created_folder = parent;
      }
      write_file(reader, entry, target);
    }
  } catch (const zip::ReadError& error) {
    throw Error(error.what());
  }
}

}  // namespace archive
