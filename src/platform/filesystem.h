#pragma once

// File-system operations. Every failure that is reported is a std::system_error whose
// text names the path and carries the system's description.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Called once per folder of a walk, before any of its sub-folders. `sub_folders` may be
// changed in place: the walk then descends only into the names left in it, in their order.
using WalkVisitor =
    std::function<void(const std::string& folder, std::vector<std::string>& sub_folders,
                       const std::vector<std::string>& files)>;

// Walks the tree under `top` top-down and depth first. Each folder is listed completely
// before it is handed over, its names in the order the file system lists them; entries
// that are folders (links to folders included) go to `sub_folders`, all others to `files`.
// Links to folders below `top` are never entered; `top` itself may be one. A folder that
// cannot be listed, `top` included, is passed over silently with everything below it.
// Errors of `visit` pass through.
void walk(const std::string& top, const WalkVisitor& visit);

// Creates the folder `path` together with its missing parents; an existing folder is fine.
void create_folders(const std::string& path);

// Copies the contents of `source`, then its read, write and execute bits, onto `target`,
// which is created or emptied. A `target` that is a folder receives the file under the
// source's own name. Nothing else is carried over. Refuses a target that is the source
// itself, which emptying would destroy.
void copy_file(const std::string& source, const std::string& target);

// Whether an entry of any kind exists at `path`, following links. Never fails.
bool exists(const std::string& path);

// Deletes the entry at `path` itself (a link, not its target); fails when it cannot.
void delete_file(const std::string& path);

// Deletes the folder tree at `path` as far as it can, never through a link; reports nothing,
// also when it is missing. A link or a file at `path` itself is left alone.
void delete_tree(const std::string& path) noexcept;

// A file opened for writing: created, or emptied when it exists. Closed by close() or at
// the latest by the destructor, which reports nothing.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes all `size` bytes.
  void write(const char* data, std::size_t size);

  // Gives the file the read, write and execute bits of `mode` (owner, group, others),
  // less those that the process's umask withholds; never any other bit.
  void set_permissions(unsigned mode);

  // Closes the file, reporting an error that the system reports only now.
  void close();

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace platform
