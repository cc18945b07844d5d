#include "updater/update_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, std::string>;

const std::string done_line = "Update und Bereinigung abgeschlossen.\n";

// An application folder with the updater in it, entered as the working directory as the
// updater is started; the release is unpacked to "update_temp/halvorn_release" there.
class Installation {
 public:
  Installation() : previous_(fs::current_path()) {
    fs::create_directories(base_dir());
    test::write_file(app() / "main.exe", "old main");
    fs::current_path(base_dir());
  }
  ~Installation() { fs::current_path(previous_); }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  fs::path root() const { return root_.path(); }
  fs::path app() const { return root_ / "app"; }
  fs::path base_dir() const { return root_ / "app/updater"; }
  fs::path release() const { return base_dir() / "update_temp/halvorn_release"; }

  void app_file(const std::string& relative, const std::string& contents) const {
    test::write_file(app() / relative, contents);
  }
  void release_file(const std::string& relative, const std::string& contents) const {
    test::write_file(release() / relative, contents);
  }

  // The application folder without the unpacking folder, which lies in the updater's.
  Tree app_tree() const {
    Tree tree = test::tree(app());
    std::erase_if(tree,
                  [](const auto& entry) { return entry.first.starts_with("updater/update_temp"); });
    return tree;
  }

  // Runs the update and returns what it wrote.
  std::string run(const std::string& temp_dir = "update_temp/halvorn_release") const {
    return run_from(base_dir().string(), temp_dir);
  }
  std::string run_from(const std::string& BASE_DIR, const std::string& temp_dir) const {
    std::ostringstream out;
    updater::update_files(BASE_DIR, temp_dir, out);
    return out.str();
  }

 private:
  test::TempDir root_;
  fs::path previous_;
};

// Makes one file impossible to delete: as root through the immutable flag, otherwise
// through a read-only folder. `reason` tells why neither can be done here.
class Undeletable {
 public:
  explicit Undeletable(const fs::path& file) : file_(file) {
    if (geteuid() != 0) {
      fs::permissions(file.parent_path(), static_cast<fs::perms>(0555));
      folder_ = file.parent_path();
      return;
    }
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      if (ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) immutable_ = true;
    }
    if (fd >= 0) close(fd);
    if (!immutable_)
      reason_ = "root without the right to set the immutable flag on this file system";
  }
  ~Undeletable() {
    if (folder_) fs::permissions(*folder_, fs::perms::owner_all, fs::perm_options::add);
    if (immutable_) {
      int fd = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
      int flags = 0;
      if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) close(fd);
    }
  }
  Undeletable(const Undeletable&) = delete;
  Undeletable& operator=(const Undeletable&) = delete;

  const std::string& reason() const { return reason_; }

 private:
  fs::path file_;
  std::optional<fs::path> folder_;
  bool immutable_ = false;
  std::string reason_;
};

TEST(UpdateFiles, InstallsTheReleaseAndCleansUp) {
  Installation inst;
  inst.app_file("config.ini", "[PROXY]\n");
  inst.app_file("token.txt", "fixture");
  inst.app_file("updater/updater.exe", "me");
  inst.app_file("lib/old.dll", "from an earlier release");
  inst.app_file("lib/kept.dll", "old kept");
  inst.app_file("user.log", "made by the application");
  inst.release_file("main.exe", "new main");
  inst.release_file("lib/kept.dll", "new kept");
  inst.release_file("lib/new.dll", "new");
  inst.release_file("docs/a/b/c/readme.txt", "deep");

  EXPECT_EQ(inst.run(), done_line);
  EXPECT_EQ(inst.app_tree(), (Tree{{"config.ini", "[PROXY]\n"},
                                   {"token.txt", "fixture"},
                                   {"updater", "<dir>"},
                                   {"updater/updater.exe", "me"},
                                   {"main.exe", "new main"},
                                   {"lib", "<dir>"},
                                   {"lib/kept.dll", "new kept"},
                                   {"lib/new.dll", "new"},
                                   {"docs", "<dir>"},
                                   {"docs/a", "<dir>"},
                                   {"docs/a/b", "<dir>"},
                                   {"docs/a/b/c", "<dir>"},
                                   {"docs/a/b/c/readme.txt", "deep"}}));
  EXPECT_FALSE(fs::exists(inst.base_dir() / "update_temp"));
}

TEST(UpdateFiles, ProtectionByTheBeginningOfTheTopLevelPath) {
  struct Case {
    const char* path;
    bool is_protected;
  } cases[] = {
      {"config.ini", true},     {"token.txt", true},
      {"updater/x.dll", true},  {"config.ini.bak", true},
      {"token.txt.old", true},  {"updater2.dll", true},
      {"updater.exe", true},    {"updater_tools/bin/tool.exe", true},
      {"update.exe", false},    {"tokens.txt", false},
      {"config.txt", false},    {"sub/config.ini", false},
      {"sub/token.txt", false}, {"sub/updater/x.dll", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    {  // The release holds the file: copied over the application's unless protected.
      Installation inst;
      inst.app_file(c.path, "own");
      inst.release_file(c.path, "release");
      inst.release_file("main.exe", "new main");
      inst.run();
      EXPECT_EQ(test::read_file(inst.app() / c.path), c.is_protected ? "own" : "release");
    }
    {  // The release lacks the file: deleted unless protected.
      Installation inst;
      inst.app_file(c.path, "own");
      inst.release_file("main.exe", "new main");
      inst.run();
      EXPECT_EQ(fs::exists(inst.app() / c.path), c.is_protected);
    }
  }
}

TEST(UpdateFiles, ReleaseFilesUnderProtectedNamesChangeNothing) {
  Installation inst;
  inst.app_file("updater/own.dll", "own");
  inst.release_file("main.exe", "old main");
  inst.release_file("updater", "a file named like the updater's folder");
  Tree before = inst.app_tree();
  inst.run();
  EXPECT_EQ(inst.app_tree(), before);
}

TEST(UpdateFiles, CreatesFoldersOnlyToHoldFiles) {
  Installation inst;
  inst.release_file("main.exe", "new main");
  fs::create_directories(inst.release() / "empty/deeper");
  inst.release_file("updater_tools/t.exe", "skipped");
  inst.run();
  EXPECT_EQ(inst.app_tree(), (Tree{{"main.exe", "new main"}, {"updater", "<dir>"}}));
}

TEST(UpdateFiles, AFileOntoAFolderOfTheSameNameLandsInIt) {
  {  // A later failure stops the update before the clean-up, so the copy shows.
    Installation inst;
    inst.app_file("data/table.csv", "t");
    inst.app_file("docs", "a file");
    inst.release_file("data", "release data");
    inst.release_file("docs/a.txt", "a");
    EXPECT_THROW(inst.run(), std::system_error);
    EXPECT_EQ(test::read_file(inst.app() / "data/data"), "release data");
  }
  {  // Below the release's file "data" nothing is present, so the clean-up empties the folder.
    Installation inst;
    inst.app_file("data/table.csv", "t");
    inst.release_file("main.exe", "new main");
    inst.release_file("data", "release data");
    inst.run();
    EXPECT_EQ(inst.app_tree(),
              (Tree{{"data", "<dir>"}, {"main.exe", "new main"}, {"updater", "<dir>"}}));
  }
}

TEST(UpdateFiles, AFileWhereAFolderIsNeededFailsAndNothingIsDeleted) {
  Installation inst;
  inst.app_file("docs", "a file");
  inst.app_file("stale.txt", "not in the release");
  inst.release_file("first.txt", "copied before the failure");
  inst.release_file("docs/a.txt", "a");
  std::ostringstream out;
  EXPECT_THROW(updater::update_files(inst.base_dir().string(), "update_temp/halvorn_release", out),
               std::system_error);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(inst.app_tree(), (Tree{{"docs", "a file"},
                                   {"stale.txt", "not in the release"},
                                   {"first.txt", "copied before the failure"},
                                   {"main.exe", "old main"},
                                   {"updater", "<dir>"}}));
  EXPECT_TRUE(fs::exists(inst.release() / "docs/a.txt"));
}

TEST(UpdateFiles, AReadOnlyApplicationFileFailsTheCopy) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  Installation inst;
  inst.app_file("stale.txt", "not in the release");
  inst.app_file("locked.dll", "old");
  fs::permissions(inst.app() / "locked.dll", static_cast<fs::perms>(0444));
  inst.release_file("locked.dll", "new");
  EXPECT_THROW(inst.run(), std::system_error);
  EXPECT_EQ(test::read_file(inst.app() / "locked.dll"), "old");
  EXPECT_TRUE(fs::exists(inst.app() / "stale.txt"));
}

TEST(UpdateFiles, CleanUpSparesFoldersLinksAndFilesWithAFolderCounterpart) {
  Installation inst;
  inst.app_file("config.ini/inside.txt", "a folder named exactly like a protected file");
  inst.app_file("updater_old/updater.exe", "a copy of the updater");
  inst.app_file("thing", "a file whose counterpart is a folder");
  inst.app_file("plugins/gone.dll", "old");
  inst.app_file("emptied/gone.txt", "old");
  test::write_file(inst.root() / "outside/precious.txt", "outside");
  fs::create_directory_symlink(inst.root() / "outside", inst.app() / "outside_link");
  fs::create_symlink(inst.root() / "outside/precious.txt", inst.app() / "file_link");
  inst.release_file("main.exe", "new main");
  inst.release_file("plugins/new.dll", "new");
  fs::create_directories(inst.release() / "thing");

  EXPECT_EQ(inst.run(), done_line);
  EXPECT_EQ(inst.app_tree(),
            (Tree{{"config.ini", "<dir>"},
                  {"config.ini/inside.txt", "a folder named exactly like a protected file"},
                  {"updater_old", "<dir>"},
                  {"updater_old/updater.exe", "a copy of the updater"},
                  {"thing", "a file whose counterpart is a folder"},
                  {"plugins", "<dir>"},
                  {"plugins/new.dll", "new"},
                  {"emptied", "<dir>"},
                  {"outside_link", "<link>"},
                  {"main.exe", "new main"},
                  {"updater", "<dir>"}}));
  EXPECT_EQ(test::tree(inst.root() / "outside"), (Tree{{"precious.txt", "outside"}}));
}

TEST(UpdateFiles, AFileThatCannotBeDeletedEndsTheCleanUp) {
  Installation inst;
  inst.app_file("stuck/stale.txt", "cannot go");
  inst.release_file("main.exe", "new main");
  Undeletable stuck(inst.app() / "stuck/stale.txt");
  if (!stuck.reason().empty()) GTEST_SKIP() << stuck.reason();
  std::ostringstream out;
  EXPECT_THROW(updater::update_files(inst.base_dir().string(), "update_temp/halvorn_release", out),
               std::system_error);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(fs::exists(inst.app() / "stuck/stale.txt"));
  EXPECT_TRUE(fs::exists(inst.release() / "main.exe"));
}

TEST(UpdateFiles, TheUnpackingFolderMayBeGoneOrPartlyStuck) {
  {
    Installation inst;
    test::write_file(inst.root() / "elsewhere/main.exe", "new main");
    EXPECT_EQ(inst.run((inst.root() / "elsewhere").string()), done_line);
    EXPECT_EQ(test::read_file(inst.app() / "main.exe"), "new main");
  }
  {
    Installation inst;
    inst.release_file("main.exe", "new main");
    test::write_file(inst.base_dir() / "update_temp/left/stuck.txt", "s");
    test::write_file(inst.base_dir() / "update_temp/other.txt", "o");
    Undeletable stuck(inst.base_dir() / "update_temp/left/stuck.txt");
    if (!stuck.reason().empty()) GTEST_SKIP() << stuck.reason();
    EXPECT_EQ(inst.run(), done_line);
    EXPECT_EQ(test::tree(inst.base_dir() / "update_temp"),
              (Tree{{"left", "<dir>"}, {"left/stuck.txt", "s"}}));
  }
}

TEST(UpdateFiles, RefusesAnEmptyOrMissingRelease) {
  struct Case {
    const char* what;
    void (*make)(const Installation&);
  } cases[] = {
      {"missing",
       [](const Installation& inst) { fs::create_directories(inst.release().parent_path()); }},
      {"a file",
       [](const Installation& inst) { test::write_file(inst.release(), "not a folder"); }},
      {"only empty folders",
       [](const Installation& inst) { fs::create_directories(inst.release() / "a/b"); }},
      {"only a link to a folder elsewhere",
       [](const Installation& inst) {
         test::write_file(inst.root() / "elsewhere/main.exe", "m");
         fs::create_directories(inst.release());
         fs::create_directory_symlink(inst.root() / "elsewhere", inst.release() / "link");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation inst;
    inst.app_file("lib/app.dll", "kept");
    c.make(inst);
    Tree before = inst.app_tree();
    std::ostringstream out;
    EXPECT_THROW(
        updater::update_files(inst.base_dir().string(), "update_temp/halvorn_release", out),
        updater::UpdateError);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(inst.app_tree(), before);
  }
}

TEST(UpdateFiles, RefusesAnUpdaterOutsideAnApplicationFolder) {
  struct Case {
    const char* folder;  // the updater's folder, below the test's root
    bool main_exe;       // whether its parent holds main.exe
  } cases[] = {
      {"app/tools", true},
      {"app/Updater", true},
      {"app/updater2", true},
      {"home/updater", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    Installation inst;
    fs::path base_dir = inst.root() / c.folder;
    fs::create_directories(base_dir);
    test::write_file(base_dir.parent_path() / "victim.txt", "must stay");
    if (c.main_exe && !fs::exists(base_dir.parent_path() / "main.exe"))
      test::write_file(base_dir.parent_path() / "main.exe", "m");
    inst.release_file("main.exe", "new main");
    Tree before = test::tree(inst.root());
    try {
      inst.run_from(base_dir.string(), inst.release().string());
      ADD_FAILURE() << "no error";
    } catch (const updater::UpdateError& e) {
      EXPECT_NE(std::string(e.what()).find(base_dir.string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(test::tree(inst.root()), before);
  }
}

}  // namespace
