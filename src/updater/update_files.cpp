#include "updater/update_files.h"

#include <array>
#include <string_view>
#include <vector>

#include "platform/filesystem.h"
#include "platform/path.h"

namespace updater {
namespace {

using ExcludePaths = std::array<std::string, 3>;

// Protection by text: every path compared here is built on the same `target_dir` text, so
// containment holds exactly for the paths below it that begin with a protected name.
bool is_protected(const std::string& path, const ExcludePaths& exclude_paths) {
  for (const std::string& excluded : exclude_paths)
    if (path.find(excluded) != std::string::npos) return true;
  return false;
}

bool is_excluded(const std::string& path, const ExcludePaths& exclude_paths) {
  for (const std::string& excluded : exclude_paths)
    if (path == excluded) return true;
  return false;
}

// Placed anywhere else, the updater would install into a foreign folder and delete its
// files, its own folder included.
void check_placement(const std::string& BASE_DIR, const std::string& target_dir) {
  std::string_view name = BASE_DIR;
  name.remove_prefix(name.rfind(platform::separator) + 1);
  if (name != "updater" || !platform::exists(platform::join(target_dir, "main.exe")))
    throw UpdateError(
        "Der Updater liegt nicht im Ordner \"updater\" einer Anwendung mit main.exe: " + BASE_DIR);
}

// The clean-up takes every file without a counterpart in the release for a file to delete;
// with no release there, that would be every unprotected file of the application.
void check_release(const std::string& temp_dir) {
  bool has_file = false;
  platform::walk(temp_dir, [&](const std::string&, std::vector<std::string>& sub_folders,
                               const std::vector<std::string>& files) {
    if (!files.empty()) has_file = true;
    if (has_file) sub_folders.clear();
  });
  if (!has_file)
    throw UpdateError("Der Ordner des Updates fehlt oder enthält keine Datei: " + temp_dir);
}

}  // namespace

void update_files(const std::string& BASE_DIR, const std::string& temp_dir, std::ostream& out) {
  const std::string target_dir = platform::join(BASE_DIR, "..");
  const ExcludePaths exclude_paths = {platform::join(target_dir, "updater"),
                                      platform::join(target_dir, "config.ini"),
                                      platform::join(target_dir, "token.txt")};
  check_placement(BASE_DIR, target_dir);
  check_release(temp_dir);

  platform::walk(temp_dir, [&](const std::string& folder, std::vector<std::string>&,
                               const std::vector<std::string>& files) {
    for (const std::string& name : files) {
      const std::string source_path = platform::join(folder, name);
      const std::string relative_path = platform::relative_path(source_path, temp_dir);
      const std::string target_path = platform::join(target_dir, relative_path);
      if (is_protected(target_path, exclude_paths)) continue;
      platform::create_folders(platform::folder_part(target_path));
      platform::copy_file(source_path, target_path);
    }
  });

  const std::string target_prefix = platform::join(target_dir, "");
  platform::walk(target_dir, [&](const std::string& folder, std::vector<std::string>& sub_folders,
                                 const std::vector<std::string>& files) {
    std::erase_if(sub_folders, [&](const std::string& name) {
      return is_excluded(platform::join(folder, name), exclude_paths);
    });
    for (const std::string& name : files) {
      const std::string file_path = platform::join(folder, name);
      const std::string relative_path = file_path.substr(target_prefix.size());
      if (is_protected(file_path, exclude_paths)) continue;
      if (platform::exists(platform::join(temp_dir, relative_path))) continue;
      platform::delete_file(file_path);
    }
  });

  platform::delete_tree("update_temp");
  // A parent process reads this line through a pipe.
  out << "Update und Bereinigung abgeschlossen." << std::endl;
}

}  // namespace updater
