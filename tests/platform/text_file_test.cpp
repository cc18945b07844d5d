/*
 * Checks that reading a file gives its exact bytes, and that a missing, unreadable or non-file
 * path gives nullopt instead of an exception. An empty file counts as readable, so callers can
 * tell it from a missing one.
 */
#include "platform/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace {

TEST(TextFile, ReadsEveryByteUnchanged) {
  test::TempDir dir;
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // Line ends and a UTF-8 byte order mark must come back as they are, neither translated nor
  // stripped.
  bytes += "\r\n\r\n\xEF\xBB\xBF";
  test::write_file(dir / "config.ini", bytes);
  EXPECT_EQ(platform::read_file_if_readable((dir / "config.ini").string()), bytes);
}

TEST(TextFile, EmptyFileIsEmptyText) {
  test::TempDir dir;
  test::write_file(dir / "config.ini", "");
  EXPECT_EQ(platform::read_file_if_readable((dir / "config.ini").string()), std::string());
}

TEST(TextFile, ReadsAFileLargerThanOneBufferWhole) {
  test::TempDir dir;
  std::string bytes;
  // The pattern repeats every 26 bytes, which divides no power of two, so swapped blocks of such a
  // size would show up.
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>('a' + i % 26);
  test::write_file(dir / "big.ini", bytes);
  EXPECT_EQ(platform::read_file_if_readable((dir / "big.ini").string()), bytes);
}

TEST(TextFile, MissingFileAndFolderAreNotReadable) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "config.ini");
  EXPECT_EQ(platform::read_file_if_readable((dir / "missing.ini").string()), std::nullopt);
  EXPECT_EQ(platform::read_file_if_readable((dir / "config.ini").string()), std::nullopt);
  EXPECT_EQ(platform::read_file_if_readable((dir / "no_folder/config.ini").string()), std::nullopt);
}

TEST(TextFile, FileWithoutReadRightIsNotReadable) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads files regardless of their rights";
  test::TempDir dir;
  test::write_file(dir / "config.ini", "[PROXY]\n");
  // Write-only: the file exists, but its owner may not open it for reading.
  ASSERT_EQ(chmod((dir / "config.ini").c_str(), 0200), 0);
  EXPECT_EQ(platform::read_file_if_readable((dir / "config.ini").string()), std::nullopt);
}

}  // namespace
