#include "platform/filesystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "platform/path.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Visit {
  std::string folder;
  std::vector<std::string> sub_folders;
  std::vector<std::string> files;
};

std::vector<Visit> walk_all(const std::string& top, const platform::WalkVisitor& also = nullptr) {
  std::vector<Visit> visits;
  platform::walk(top, [&](const std::string& folder, std::vector<std::string>& sub_folders,
                          const std::vector<std::string>& files) {
    visits.push_back({folder, sub_folders, files});
    if (also) also(folder, sub_folders, files);
  });
  return visits;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

unsigned mode_of(const fs::path& path) {
  struct stat status;
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

bool running_as_root() { return geteuid() == 0; }

TEST(Walk, HandsOverEachFolderBeforeItsSubFoldersDepthFirst) {
  test::TempDir dir;
  test::write_file(dir / "top.txt", "t");
  test::write_file(dir / "x/x1/deep.txt", "d");
  test::write_file(dir / "x/x.txt", "x");
  fs::create_directories(dir / "y");

  std::vector<Visit> visits = walk_all(dir.str());
  ASSERT_EQ(visits.size(), 4u);
  EXPECT_EQ(visits[0].folder, dir.str());
  EXPECT_EQ(sorted(visits[0].sub_folders), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(visits[0].files, (std::vector<std::string>{"top.txt"}));

  // Whatever order the file system lists x and y in, x is walked to its full depth
  // before or after y, never interleaved.
  std::vector<std::string> order;
  for (const Visit& v : visits) order.push_back(v.folder);
  std::string x = platform::join(dir.str(), "x");
  std::string x1 = platform::join(x, "x1");
  std::string y = platform::join(dir.str(), "y");
  std::vector<std::string> expected = visits[0].sub_folders[0] == "x"
                                          ? std::vector<std::string>{dir.str(), x, x1, y}
                                          : std::vector<std::string>{dir.str(), y, x, x1};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(visits[expected[1] == x ? 1 : 2].files, (std::vector<std::string>{"x.txt"}));
}

TEST(Walk, FollowsTheSubFolderListAsTheVisitorLeavesIt) {
  test::TempDir dir;
  for (const char* name : {"a", "b", "c", "skip"}) test::write_file(dir / name / "f", name);

  std::vector<Visit> visits =
      walk_all(dir.str(), [](const std::string&, std::vector<std::string>& sub_folders,
                             const std::vector<std::string>&) {
        std::erase(sub_folders, "skip");
        std::sort(sub_folders.begin(), sub_folders.end(), std::greater<>());
        // A name that is not there is passed over like a folder that cannot be listed.
        sub_folders.push_back("missing");
      });
  std::vector<std::string> order;
  for (const Visit& v : visits) order.push_back(platform::relative_path(v.folder, dir.str()));
  EXPECT_EQ(order, (std::vector<std::string>{".", "c", "b", "a"}));
}

TEST(Walk, ListsLinksToFoldersAsFoldersButNeverEntersThem) {
  test::TempDir dir;
  test::write_file(dir / "outside/secret.txt", "s");
  test::write_file(dir / "top/file.txt", "f");
  fs::create_directory_symlink(dir / "outside", dir / "top/link");
  fs::create_symlink(dir / "top/file.txt", dir / "top/file_link");
  fs::create_symlink(dir / "nowhere", dir / "top/dangling");

  std::vector<Visit> visits = walk_all((dir / "top").string());
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].sub_folders, (std::vector<std::string>{"link"}));
  EXPECT_EQ(sorted(visits[0].files),
            (std::vector<std::string>{"dangling", "file.txt", "file_link"}));

  // Named as the top, a link is where the caller asks to walk.
  fs::create_directory_symlink(dir / "top", dir / "top_link");
  visits = walk_all((dir / "top_link").string());
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].folder, (dir / "top_link").string());
}

TEST(Walk, PassesOverWhatCannotBeListed) {
  test::TempDir dir;
  test::write_file(dir / "file", "f");
  EXPECT_TRUE(walk_all((dir / "missing").string()).empty());
  EXPECT_TRUE(walk_all((dir / "file").string()).empty());
}

TEST(Walk, PassesOverAFolderWithoutReadRight) {
  if (running_as_root()) GTEST_SKIP() << "root lists folders without read rights";
  test::TempDir dir;
  test::write_file(dir / "closed/hidden.txt", "h");
  test::write_file(dir / "open/seen.txt", "s");
  fs::permissions(dir / "closed", fs::perms::none);
  std::vector<std::string> folders;
  for (const Visit& v : walk_all(dir.str())) folders.push_back(v.folder);
  EXPECT_EQ(folders, (std::vector<std::string>{dir.str(), (dir / "open").string()}));
}

TEST(Walk, ListsAFolderCompletelyBeforeHandingItOver) {
  test::TempDir dir;
  for (int i = 0; i < 200; ++i) test::write_file(dir / ("f" + std::to_string(i)), "x");
  std::size_t seen = 0;
  platform::walk(dir.str(), [&](const std::string& folder, std::vector<std::string>&,
                                const std::vector<std::string>& files) {
    seen = files.size();
    for (const std::string& name : files) platform::delete_file(platform::join(folder, name));
  });
  EXPECT_EQ(seen, 200u);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Walk, ErrorsOfTheVisitorPassThrough) {
  test::TempDir dir;
  EXPECT_THROW(platform::walk(dir.str(),
                              [](const std::string&, std::vector<std::string>&,
                                 const std::vector<std::string>&) { throw std::logic_error("x"); }),
               std::logic_error);
}

TEST(CreateFolders, CreatesMissingParentsAndAcceptsExistingOnes) {
  test::TempDir dir;
  platform::create_folders((dir / "a/b/c").string());
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  platform::create_folders((dir / "a/b/c").string());
  platform::create_folders((dir / "a/b/c/").string());
  platform::create_folders((dir / "m/n/../o").string());
  EXPECT_TRUE(fs::is_directory(dir / "m/o"));
  fs::create_directory_symlink(dir / "a", dir / "link");
  platform::create_folders((dir / "link/d").string());
  EXPECT_TRUE(fs::is_directory(dir / "a/d"));
}

TEST(CreateFolders, FailsWhereAFileStandsInTheWay) {
  test::TempDir dir;
  test::write_file(dir / "docs", "a file");
  for (const std::string& path : {(dir / "docs").string(), (dir / "docs/sub/deeper").string()}) {
    try {
      platform::create_folders(path);
      ADD_FAILURE() << "no error for " << path;
    } catch (const std::system_error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(test::read_file(dir / "docs"), "a file");
}

TEST(CopyFile, CopiesContentsAndPermissionBits) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string contents;
    unsigned mode;
  } cases[] = {
      {"empty", "", 0644},
      {"small.txt", "hello", 0600},
      {"tool", "#!/bin/sh\n", 0755},
      {"big.bin", std::string(3 * 1024 * 1024 + 17, 'z'), 0640},
      {"odd", "x", 0507},
  };
  for (const Case& c : cases) {
    fs::path source = dir / "src" / c.name;
    test::write_file(source, c.contents);
    fs::permissions(source, static_cast<fs::perms>(c.mode));
    fs::create_directories(dir / "dst");
    platform::copy_file(source.string(), (dir / "dst" / c.name).string());
    EXPECT_EQ(test::read_file(dir / "dst" / c.name), c.contents) << c.name;
    EXPECT_EQ(mode_of(dir / "dst" / c.name), c.mode) << c.name;
  }
}

TEST(CopyFile, CopiesOnlyTheRwxBits) {
  test::TempDir dir;
  test::write_file(dir / "s", "x");
  fs::permissions(dir / "s", static_cast<fs::perms>(04755));
  platform::copy_file((dir / "s").string(), (dir / "t").string());
  EXPECT_EQ(mode_of(dir / "t"), 0755u);
}

TEST(CopyFile, OverwritesALongerTarget) {
  test::TempDir dir;
  test::write_file(dir / "new", "short");
  test::write_file(dir / "old", "a much longer old content");
  fs::permissions(dir / "old", static_cast<fs::perms>(0600));
  fs::permissions(dir / "new", static_cast<fs::perms>(0644));
  platform::copy_file((dir / "new").string(), (dir / "old").string());
  EXPECT_EQ(test::read_file(dir / "old"), "short");
  EXPECT_EQ(mode_of(dir / "old"), 0644u);
}

TEST(CopyFile, AFolderAsTargetReceivesTheFileUnderItsOwnName) {
  test::TempDir dir;
  test::write_file(dir / "rel/data", "release data");
  fs::create_directories(dir / "app/data");
  platform::copy_file((dir / "rel/data").string(), (dir / "app/data").string());
  EXPECT_EQ(test::read_file(dir / "app/data/data"), "release data");
}

TEST(CopyFile, ReadsWhatAPseudoFileYields) {
  // /proc reports a size of 0, so the kernel copy calls give nothing and reading takes over.
  test::TempDir dir;
  platform::copy_file("/proc/self/status", (dir / "status").string());
  EXPECT_NE(test::read_file(dir / "status").find("Umask:"), std::string::npos);
}

TEST(CopyFile, CopiesAcrossFileSystems) {
  struct stat shm, tmp;
  if (stat("/dev/shm", &shm) != 0 || stat(fs::temp_directory_path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev || access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no writable /dev/shm on a file system of its own";
  test::TempDir dir;
  std::string source = "/dev/shm/updater-test-copy-" + std::to_string(getpid());
  std::string contents(1024 * 1024 + 3, 'q');
  test::write_file(source, contents);
  platform::copy_file(source, (dir / "copy").string());
  fs::remove(source);
  EXPECT_EQ(test::read_file(dir / "copy"), contents);
}

TEST(CopyFile, FailuresNameThePathAndLeaveTheSourceAlone) {
  test::TempDir dir;
  test::write_file(dir / "s", "keep me");
  fs::create_directories(dir / "folder");
  fs::create_hard_link(dir / "s", dir / "hard");
  struct Case {
    std::string source, target, named;
  } cases[] = {
      {(dir / "missing").string(), (dir / "t").string(), (dir / "missing").string()},
      {(dir / "s").string(), (dir / "no/such/t").string(), (dir / "no/such/t").string()},
      {(dir / "folder").string(), (dir / "t").string(), (dir / "folder").string()},
      {(dir / "s").string(), (dir / "s").string(), (dir / "s").string()},
      {(dir / "s").string(), (dir / "hard").string(), (dir / "hard").string()},
      {(dir / "s").string(), dir.str(), (dir / "s").string()},
  };
  for (const Case& c : cases) {
    try {
      platform::copy_file(c.source, c.target);
      ADD_FAILURE() << "no error for " << c.source << " -> " << c.target;
    } catch (const std::system_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(test::read_file(dir / "s"), "keep me");
  EXPECT_FALSE(fs::exists(dir / "t"));
}

TEST(CopyFile, FailsOnAReadOnlyTarget) {
  if (running_as_root()) GTEST_SKIP() << "root writes read-only files";
  test::TempDir dir;
  test::write_file(dir / "s", "new");
  test::write_file(dir / "t", "old");
  fs::permissions(dir / "t", static_cast<fs::perms>(0444));
  EXPECT_THROW(platform::copy_file((dir / "s").string(), (dir / "t").string()), std::system_error);
  EXPECT_EQ(test::read_file(dir / "t"), "old");
}

TEST(Exists, FollowsLinks) {
  test::TempDir dir;
  test::write_file(dir / "file", "f");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_TRUE(platform::exists((dir / "file").string()));
  EXPECT_TRUE(platform::exists(dir.str()));
  EXPECT_TRUE(platform::exists((dir / "link").string()));
  EXPECT_FALSE(platform::exists((dir / "dangling").string()));
  EXPECT_FALSE(platform::exists((dir / "missing").string()));
  EXPECT_FALSE(platform::exists((dir / "file/below").string()));
  EXPECT_FALSE(platform::exists(""));
}

TEST(DeleteFile, DeletesTheEntryItself) {
  test::TempDir dir;
  test::write_file(dir / "target", "t");
  test::write_file(dir / "plain", "p");
  fs::create_symlink(dir / "target", dir / "link");
  platform::delete_file((dir / "link").string());
  platform::delete_file((dir / "plain").string());
  EXPECT_EQ(test::tree(dir.path()), (std::map<std::string, std::string>{{"target", "t"}}));
}

TEST(DeleteFile, FailsWhenTheSystemRefuses) {
  test::TempDir dir;
  fs::create_directories(dir / "folder");
  for (const std::string& path : {(dir / "missing").string(), (dir / "folder").string()}) {
    try {
      platform::delete_file(path);
      ADD_FAILURE() << "no error for " << path;
    } catch (const std::system_error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST(DeleteTree, DeletesEverythingButNotThroughLinks) {
  test::TempDir dir;
  test::write_file(dir / "outside/kept.txt", "k");
  test::write_file(dir / "tree/a/b/c.txt", "c");
  test::write_file(dir / "tree/top.txt", "t");
  fs::create_directories(dir / "tree/empty");
  fs::create_directory_symlink(dir / "outside", dir / "tree/a/link");
  platform::delete_tree((dir / "tree").string());
  EXPECT_EQ(test::tree(dir.path()),
            (std::map<std::string, std::string>{{"outside", "<dir>"}, {"outside/kept.txt", "k"}}));
}

TEST(DeleteTree, ReportsNothing) {
  test::TempDir dir;
  test::write_file(dir / "file", "f");
  fs::create_directory_symlink(dir.path(), dir / "link");
  platform::delete_tree((dir / "missing").string());
  platform::delete_tree((dir / "file").string());
  platform::delete_tree((dir / "link").string());
  EXPECT_EQ(test::read_file(dir / "file"), "f");
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
}

TEST(DeleteTree, RemovesWhatItCanAroundWhatItCannot) {
  if (running_as_root()) GTEST_SKIP() << "root removes entries of read-only folders";
  test::TempDir dir;
  test::write_file(dir / "tree/locked/stuck.txt", "s");
  test::write_file(dir / "tree/free/gone.txt", "g");
  test::write_file(dir / "tree/gone.txt", "g");
  fs::permissions(dir / "tree/locked", static_cast<fs::perms>(0555));
  platform::delete_tree((dir / "tree").string());
  EXPECT_EQ(test::tree(dir / "tree"),
            (std::map<std::string, std::string>{{"locked", "<dir>"}, {"locked/stuck.txt", "s"}}));
}

TEST(OutputFile, WritesAndEmptiesAnExistingFile) {
  test::TempDir dir;
  test::write_file(dir / "out", "old and long contents");
  platform::OutputFile out((dir / "out").string());
  out.write("abc", 3);
  out.write("", 0);
  out.write("de", 2);
  out.close();
  out.close();
  EXPECT_EQ(test::read_file(dir / "out"), "abcde");
  EXPECT_THROW(out.write("x", 1), std::system_error);
}

TEST(OutputFile, TheDestructorCloses) {
  test::TempDir dir;
  {
    platform::OutputFile out((dir / "out").string());
    out.write("kept", 4);
  }
  EXPECT_EQ(test::read_file(dir / "out"), "kept");
}

TEST(OutputFile, SetPermissionsWithholdsTheUmaskBits) {
  mode_t mask = umask(0);
  umask(mask);
  test::TempDir dir;
  for (unsigned mode : {0777u, 0644u, 0755u, 04755u, 0600u}) {
    fs::path path = dir / ("out" + std::to_string(mode));
    platform::OutputFile out(path.string());
    out.set_permissions(mode);
    out.close();
    EXPECT_EQ(mode_of(path), mode & 0777 & ~mask) << std::oct << mode;
  }
}

TEST(OutputFile, FailureNamesThePath) {
  test::TempDir dir;
  std::string path = (dir / "no/such/out").string();
  try {
    platform::OutputFile out(path);
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

}  // namespace
