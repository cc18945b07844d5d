#include "platform/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/descriptor_posix.h"
#include "platform/path.h"

namespace platform {
namespace {

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Owns a directory stream, which owns the descriptor it was made from.
class Directory {
 public:
  explicit Directory(DIR* dir) : dir_(dir) {}
  ~Directory() {
    if (dir_ != nullptr) closedir(dir_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// Opens a folder for listing; with `follow` false a link at its last name is refused, so
// that a link listed as a sub-folder is never entered. Null when it cannot be opened.
DIR* open_folder(const char* path, bool follow) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) ::close(fd);
  return dir;
}

struct Listing {
  std::vector<std::string> sub_folders;
  std::vector<std::string> files;
};

// Lists the folder completely; false when it cannot be opened or the listing breaks off.
bool list_folder(const std::string& path, bool follow, Listing& listing) {
  Directory dir(open_folder(path.c_str(), follow));
  if (dir.get() == nullptr) return false;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) return errno == 0;
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      // Links to folders count as folders; they are only kept from being entered.
      struct stat status;
      folder = fstatat(dirfd(dir.get()), entry->d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
    }
    (folder ? listing.sub_folders : listing.files).push_back(std::move(name));
  }
}

void write_all(int fd, const char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(errno, path);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Whether the error of a kernel copy call says that the call cannot serve for this pair of
// files (missing in this kernel, other file systems, a file kind it does not take).
bool try_next_way(int error) {
  return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP ||
         error == EBADF || error == EPERM;
}

// Runs one kernel copy call until the end of the source. False when the call cannot serve
// for this pair of files and nothing has been copied, so that the next way may take over.
template <typename Call>
bool copy_in_kernel(Call call, const std::string& what) {
  off_t copied = 0;
  for (;;) {
    ssize_t n = call();
    if (n < 0) {
      if (errno == EINTR) continue;
      if (copied == 0 && try_next_way(errno)) return false;
      fail(errno, what);
    }
    // Pseudo file systems may give nothing here although reading yields data; an empty
    // file merely costs the other ways one call each.
    if (n == 0) return copied > 0;
    copied += n;
  }
}

void copy_contents(int in, int out, const std::string& source, const std::string& target) {
  const std::string what = source + " -> " + target;
  constexpr std::size_t chunk = std::size_t{1} << 30;
  if (copy_in_kernel([&] { return copy_file_range(in, nullptr, out, nullptr, chunk, 0); }, what))
    return;
  if (copy_in_kernel([&] { return sendfile(out, in, nullptr, chunk); }, what)) return;
  std::vector<char> buffer(std::size_t{64} * 1024);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, source);
    }
    if (n == 0) return;
    write_all(out, buffer.data(), static_cast<std::size_t>(n), target);
  }
}

mode_t read_umask() {
  // The kernel reports the mask; asking umask() itself would change it for a moment,
  // and another thread creating a file then would get wrong rights.
  Descriptor status(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (status.valid()) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(status.get(), buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    std::size_t at = text.find("\nUmask:");
    if (at != std::string::npos)
      return static_cast<mode_t>(std::strtoul(text.c_str() + at + 7, nullptr, 8)) & 0777;
  }
  mode_t mask = umask(022);
  umask(mask);
  return mask & 0777;
}

mode_t process_umask() {
  static const mode_t mask = read_umask();
  return mask;
}

void delete_below(int folder) noexcept {
  Directory dir(fdopendir(folder));
  if (dir.get() == nullptr) {
    ::close(folder);
    return;
  }
  // Collect the names first: deleting while reading may make readdir skip entries.
  std::vector<std::string> names;
  try {
    errno = 0;
    while (const dirent* entry = readdir(dir.get())) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
  } catch (...) {
    return;
  }
  for (const std::string& name : names) {
    struct stat status;
    if (fstatat(dirfd(dir.get()), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(status.st_mode)) {
      int sub =
          openat(dirfd(dir.get()), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) delete_below(sub);
      unlinkat(dirfd(dir.get()), name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(dirfd(dir.get()), name.c_str(), 0);
    }
  }
}

}  // namespace

void walk(const std::string& top, const WalkVisitor& visit) {
  // An explicit stack rather than recursion, so that a deep tree cannot exhaust the stack;
  // children go on in reverse so that they come off in list order.
  std::vector<std::string> pending{top};
  bool at_top = true;
  while (!pending.empty()) {
    std::string folder = std::move(pending.back());
    pending.pop_back();
    Listing listing;
    bool listed = list_folder(folder, at_top, listing);
    at_top = false;
    if (!listed) continue;
    visit(folder, listing.sub_folders, listing.files);
    for (auto it = listing.sub_folders.rbegin(); it != listing.sub_folders.rend(); ++it)
      pending.push_back(join(folder, *it));
  }
}

void create_folders(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return;
  int error = errno;
  if (error == ENOENT) {
    std::string parent = folder_part(path);
    if (!parent.empty()) {
      create_folders(parent);
      if (mkdir(path.c_str(), 0777) == 0) return;
      error = errno;
    }
  }
  if (error == EEXIST) {
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return;
  }
  fail(error, path);
}

void copy_file(const std::string& source, const std::string& target) {
  Descriptor in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) fail(errno, source);
  struct stat source_status;
  if (fstat(in.get(), &source_status) != 0) fail(errno, source);
  if (S_ISDIR(source_status.st_mode)) fail(EISDIR, source);

  std::string destination = target;
  struct stat target_status;
  bool target_exists = stat(destination.c_str(), &target_status) == 0;
  if (target_exists && S_ISDIR(target_status.st_mode)) {
    std::size_t last = source.rfind(separator);
    destination = join(destination, last == std::string::npos ? source : source.substr(last + 1));
    target_exists = stat(destination.c_str(), &target_status) == 0;
  }
  // Emptying the target would destroy the source when both are the same file.
  if (target_exists && target_status.st_ino == source_status.st_ino &&
      target_status.st_dev == source_status.st_dev)
    fail(EINVAL, source + " and " + destination + " are the same file");

  Descriptor out(open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out.valid()) fail(errno, destination);
  copy_contents(in.get(), out.get(), source, destination);
  if (fchmod(out.get(), source_status.st_mode & 0777) != 0) fail(errno, destination);
  if (::close(out.release()) != 0 && errno != EINTR) fail(errno, destination);
}

bool exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

void delete_file(const std::string& path) {
  if (unlink(path.c_str()) != 0) fail(errno, path);
}

void delete_tree(const std::string& path) noexcept {
  int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  delete_below(folder);
  rmdir(path.c_str());
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) fail(errno, path);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::write(const char* data, std::size_t size) {
  if (fd_ < 0) fail(EBADF, path_);
  write_all(fd_, data, size, path_);
}

void OutputFile::set_permissions(unsigned mode) {
  if (fd_ < 0) fail(EBADF, path_);
  if (fchmod(fd_, static_cast<mode_t>(mode) & 0777 & ~process_umask()) != 0) fail(errno, path_);
}

void OutputFile::close() {
  if (fd_ < 0) return;
  // Linux releases the descriptor even when close fails, so it must not be closed again.
  if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) fail(errno, path_);
}

}  // namespace platform
