/*
 * Pins the path helpers to exact strings and the folder of the running program to its shape only,
 * since its value depends on where the tests are built. Most paths here need not exist, because
 * the expected results follow from the text alone. One case changes the working directory of the
 * whole process.
 */
#include "platform/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/executable.h"
#include "support/temp_dir.h"

namespace {

TEST(Path, JoinAddsOneSeparator) {
  EXPECT_EQ(platform::join("/app/updater", ".."), "/app/updater/..");
  EXPECT_EQ(platform::join("/app/", "main.exe"), "/app/main.exe");
  EXPECT_EQ(platform::join("", "main.exe"), "main.exe");
  EXPECT_EQ(platform::join("update_temp/halvorn_release", "a/b.txt"),
            "update_temp/halvorn_release/a/b.txt");
}

TEST(Path, AbsoluteResolvesDotsAsText) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/app/updater/../main.exe", "/app/main.exe"},
      {"/app/./updater//x/", "/app/updater/x"},
      {"/../main.exe", "/main.exe"},
      {"/", "/"},
      {"/a b/updater/..", "/a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::absolute(c.path), c.expected) << c.path;
}

TEST(Path, AbsoluteOfRelativeUsesWorkingDirectory) {
  test::TempDir dir;
  // Saved before chdir, which affects the whole process. Going back at the end also leaves dir
  // before its destructor removes it.
  std::string before = platform::absolute(".");
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(platform::absolute("x/../y"), platform::join(dir.str(), "y"));
  ASSERT_EQ(chdir(before.c_str()), 0);
}

TEST(Path, FolderPart) {
  EXPECT_EQ(platform::folder_part("/app/main.exe"), "/app");
  EXPECT_EQ(platform::folder_part("/main.exe"), "/");
  EXPECT_EQ(platform::folder_part("main.exe"), "");
}

TEST(Path, RelativePath) {
  EXPECT_EQ(platform::relative_path("/t/rel/a/b.txt", "/t/rel"), "a/b.txt");
  // A trailing slash on the base changes nothing, and equal paths give "." rather than an empty
  // string.
  EXPECT_EQ(platform::relative_path("/t/rel", "/t/rel/"), ".");
  EXPECT_EQ(platform::relative_path("/t/x", "/t/rel"), "../x");
}

TEST(Executable, FolderIsAbsoluteWithoutTrailingSeparator) {
  const std::string& dir = platform::executable_dir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.front(), '/');
  EXPECT_NE(dir.back(), '/');
}

}  // namespace
