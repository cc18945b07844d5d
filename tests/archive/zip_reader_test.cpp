/*
 * Checks archive::extract_all against small archives that a script builds from JSON descriptions.
 * Tests of success unpack into a temporary folder and compare the resulting tree, in which a
 * folder reads "<dir>" and a file its contents. Tests of failure look at the type of the error,
 * archive::Error for a fault in the archive and std::system_error for a target that cannot be
 * made, and at what is left on disk. The fixture sets the C locale before each test and checks
 * afterwards that it is still in force.
 */
#include "archive/zip_reader.h"

#include <sys/stat.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "archive/make_zip.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, std::string>;

// Builds the text that "size" and "fill" describe in an entry: "abc" at size 5 gives "abcab".
// `fill` must not be empty unless `size` is 0, or the loop would not end.
std::string repeated(const std::string& fill, std::size_t size) {
  std::string text;
  while (text.size() < size) text += fill;
  text.resize(size);
  return text;
}

// The umask can be read only by setting it, so a second call puts the old value back. It belongs
// to the whole process: a file created between the two calls would get 022.
unsigned current_umask() {
  mode_t mask = umask(022);
  umask(mask);
  return mask;
}

// lstat looks at a link itself, not at its target. The mask 07777 keeps the set-id and sticky
// bits, so a test notices when one of them was applied.
unsigned permissions(const fs::path& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) throw std::runtime_error("lstat " + path.string());
  return status.st_mode & 07777;
}

// The count includes the descriptor that the iterator itself holds open on the folder. Each call
// adds the same one, so two counts can be compared, but a single count is one too high.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

class ZipReaderTest : public ::testing::Test {
 protected:
  // The plain C locale cannot hold names beyond ASCII: names must come out right anyway,
  // and the locale must be the caller's again afterwards.
  void SetUp() override { std::setlocale(LC_ALL, "C"); }
  void TearDown() override { EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C"); }

  // Replaces the archive at `zip` and unpacks it into `out`; a test that needs several archives or
  // targets changes these two members first.
  void extract(const std::string& entries) {
    test::make_zip(zip, entries);
    archive::extract_all(zip.string(), out.string());
  }

  // Declared first because the two paths below are built from it.
  test::TempDir dir;
  fs::path zip = dir / "master.zip";
  fs::path out = dir / "update_temp";
};

// The entries name no folder "r", so it has to be made for the first file. The stored text ends
// inside a repetition: 16666 times 18 characters are 299988, which leaves 12 for the last piece,
// so a lost or repeated end would show.
TEST_F(ZipReaderTest, UnpacksEveryMethodWhole) {
  extract(R"([
    {"name": "r/stored.txt", "size": 300000, "fill": "stored 0123456789\n"},
    {"name": "r/deflate.txt", "size": 300000, "fill": "deflate abcdefg\n", "method": "deflate"},
    {"name": "r/bzip2.txt", "size": 300000, "fill": "bzip2 xyz\n", "method": "bzip2"},
    {"name": "r/lzma.txt", "size": 300000, "fill": "lzma 42\n", "method": "lzma"},
    {"name": "r/empty.txt", "method": "deflate"}])");
  EXPECT_EQ(test::tree(out), (Tree{{"r", "<dir>"},
                                   {"r/stored.txt", repeated("stored 0123456789\n", 300000)},
                                   {"r/deflate.txt", repeated("deflate abcdefg\n", 300000)},
                                   {"r/bzip2.txt", repeated("bzip2 xyz\n", 300000)},
                                   {"r/lzma.txt", repeated("lzma 42\n", 300000)},
                                   {"r/empty.txt", ""}}));
}

TEST_F(ZipReaderTest, NameRules) {
  struct Case {
    std::string entry;
    Tree tree;
  };
  // Backslashes count as separators; a drive or a server with its share is dropped; empty, "." and
  // ".." parts are left out. A ".." is not resolved against the part before it: "a/../b" becomes
  // "a/b", not "b". Trailing dots are cut from a part, so "dots..." becomes "dots" and "..."
  // vanishes. The characters : ? * < > | and the double quote become underscores, after the drive
  // is gone. An entry whose parts all vanish is no error when it is a folder.
  const std::vector<Case> cases = {
      {R"({"name": "../../x", "data": "1"})", {{"x", "1"}}},
      {R"({"name": "/abs/x", "data": "1"})", {{"abs", "<dir>"}, {"abs/x", "1"}}},
      {R"({"name": "C:\\x", "data": "1"})", {{"x", "1"}}},
      {R"({"name": "c:x", "data": "1"})", {{"x", "1"}}},
      {R"({"name": "\\\\server\\share\\x", "data": "1"})", {{"x", "1"}}},
      {R"({"name": "//server/share/x", "data": "1"})", {{"x", "1"}}},
      {R"({"name": "a/./b", "data": "1"})", {{"a", "<dir>"}, {"a/b", "1"}}},
      {R"({"name": "a//b", "data": "1"})", {{"a", "<dir>"}, {"a/b", "1"}}},
      {R"({"name": "a\\b", "data": "1"})", {{"a", "<dir>"}, {"a/b", "1"}}},
      {R"({"name": "a/../b", "data": "1"})", {{"a", "<dir>"}, {"a/b", "1"}}},
      {R"({"name": "dots...", "data": "1"})", {{"dots", "1"}}},
      {R"({"name": "x/.../y", "data": "1"})", {{"x", "<dir>"}, {"x/y", "1"}}},
      {R"({"name": "x/a:b?c*", "data": "1"})", {{"x", "<dir>"}, {"x/a_b_c_", "1"}}},
      {R"({"name": "a:b?c*", "data": "1"})", {{"b_c_", "1"}}},  // "a:" is a drive
      {R"({"name": "<|>\"x", "data": "1"})", {{"____x", "1"}}},
      {R"({"name": "café", "encoding": "utf-8", "data": "1"})", {{"caf\xc3\xa9", "1"}}},
      {R"({"name": "Ä½", "encoding": "cp437", "data": "1"})", {{"\xc3\x84\xc2\xbd", "1"}}},
      // UTF-8 bytes without bit 11 are code page 437: C3 is '├', A9 is '⌐'.
      {R"({"name": "é", "encoding": "utf-8-raw", "data": "1"})",
       {{"\xe2\x94\x9c\xe2\x8c\x90", "1"}}},
      {R"({"name": "d/", "mode": "755"})", {{"d", "<dir>"}}},
      {R"({"name": "d\\"})", {{"d", "<dir>"}}},
      {R"({"name": "../"})", {}},
      {R"({"name": "C:/../"})", {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].entry);
    // Each case gets its own target, since files of an earlier case would stay in a shared one and
    // spoil the comparison.
    zip = dir / ("case" + std::to_string(i) + ".zip");
    out = dir / ("case" + std::to_string(i));
    extract("[" + cases[i].entry + "]");
    EXPECT_EQ(test::tree(out), cases[i].tree);
  }
}

TEST_F(ZipReaderTest, FileOfDroppedPartsOnlyMapsToTheFolderAndFails) {
  // Each name loses all its parts, "C:" as a drive and "./." as two dots, so the target is the
  // output folder itself, which cannot be opened as a file.
  for (const char* name : {"..", "C:", "./."}) {
    SCOPED_TRACE(name);
    test::make_zip(zip, std::string(R"([{"name": ")") + name + R"(", "data": "1"}])");
    EXPECT_THROW(archive::extract_all(zip.string(), out.string()), std::system_error);
    EXPECT_EQ(test::tree(out), Tree{});
  }
}

TEST_F(ZipReaderTest, LaterEntryWinsAndExistingFilesStay) {
  // Longer than both new texts, so a file that was overwritten without being cut would still show
  // the old end.
  test::write_file(out / "a.txt", "an old text longer than the new one");
  test::write_file(out / "earlier" / "run.txt", "left by an earlier run");
  extract(R"([{"name": "a.txt", "data": "first"}, {"name": "a.txt", "data": "second"}])");
  EXPECT_EQ(test::tree(out), (Tree{{"a.txt", "second"},
                                   {"earlier", "<dir>"},
                                   {"earlier/run.txt", "left by an earlier run"}}));
}

// The expected mode is the recorded one, cut to 0777 and reduced by the umask: with umask 022,
// 6755 gives 0755 and 1777 gives 0755 too. Entries without a Unix mode, and the link entry, get
// what a newly created file gets, 0666 reduced by the umask, which is 0644 here.
TEST_F(ZipReaderTest, RecordedUnixModeGivesPermissionBitsOnly) {
  extract(R"([
    {"name": "main.exe", "mode": "100755", "data": "#!/bin/sh\n"},
    {"name": "plain.txt", "mode": "644", "data": "p"},
    {"name": "private.txt", "mode": "600", "data": "p"},
    {"name": "setid", "mode": "6755", "data": "s"},
    {"name": "sticky", "mode": "1777", "data": "s"},
    {"name": "dos.txt", "data": "d"},
    {"name": "dos-readonly.txt", "external_attr": 1, "data": "d"},
    {"name": "link", "symlink": true, "data": "main.exe"}])");
  const unsigned mask = current_umask();
  const unsigned defaults = 0666 & ~mask;
  EXPECT_EQ(permissions(out / "main.exe"), 0755 & ~mask);
  EXPECT_EQ(permissions(out / "plain.txt"), 0644 & ~mask);
  EXPECT_EQ(permissions(out / "private.txt"), 0600 & ~mask);
  EXPECT_EQ(permissions(out / "setid"), 0755 & ~mask);
  EXPECT_EQ(permissions(out / "sticky"), 0777 & ~mask);
  EXPECT_EQ(permissions(out / "dos.txt"), defaults);
  EXPECT_EQ(permissions(out / "dos-readonly.txt"), defaults);
  EXPECT_EQ(permissions(out / "link"), defaults);
}

// Were the first entry made a real link, it would point out of the target folder. The second is
// compressed, so its text has to be unpacked before it can be written.
TEST_F(ZipReaderTest, LinkEntryBecomesPlainFileHoldingItsText) {
  extract(R"([
    {"name": "up", "symlink": true, "data": "../../outside"},
    {"name": "packed", "symlink": true, "data": "/etc/hostname", "method": "deflate"}])");
  EXPECT_FALSE(fs::is_symlink(out / "up"));
  EXPECT_FALSE(fs::is_symlink(out / "packed"));
  EXPECT_EQ(test::tree(out), (Tree{{"up", "../../outside"}, {"packed", "/etc/hostname"}}));
}

TEST_F(ZipReaderTest, StoredTimesAreNotApplied) {
  // Entries bear a time in 2001; an unpacked file bears the time of its unpacking.
  const auto before = fs::file_time_type::clock::now() - std::chrono::hours(1);
  extract(R"([{"name": "f/a.txt", "data": "a"}, {"name": "g/", "mode": "755"}])");
  EXPECT_GT(fs::last_write_time(out / "f" / "a.txt"), before);
  EXPECT_GT(fs::last_write_time(out / "g"), before);
}

// Entries are unpacked in archive order, so the good one is on disk before the broken one fails. A
// wrong checksum is tried with each of the three compressed methods.
TEST_F(ZipReaderTest, ReaderFailuresNameTheEntryAndKeepWhatCameBefore) {
  struct Case {
    std::string broken;  // the failing entry, after a good one
    std::string name;
  };
  const std::vector<Case> cases = {
      {R"({"name": "r/secret.txt", "data": "s", "encrypted": true})", "r/secret.txt"},
      {R"({"name": "r/odd.bin", "data": "xx", "method": 99})", "r/odd.bin"},
      {R"({"name": "r/torn.txt", "size": 200000, "fill": "0123456789", "corrupt": true})",
       "r/torn.txt"},
      {R"({"name": "r/d.txt", "size": 200000, "fill": "abc", "method": "deflate", "bad_crc": true})",
       "r/d.txt"},
      {R"({"name": "r/b.txt", "size": 200000, "fill": "abc", "method": "bzip2", "bad_crc": true})",
       "r/b.txt"},
      {R"({"name": "r/l.txt", "size": 200000, "fill": "abc", "method": "lzma", "bad_crc": true})",
       "r/l.txt"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].broken);
    out = dir / ("case" + std::to_string(i));
    test::make_zip(zip, R"([{"name": "r/first.txt", "data": "1"}, )" + cases[i].broken + "]");
    try {
      archive::extract_all(zip.string(), out.string());
      // Records the failure without leaving the test, so the check of first.txt below still runs.
      ADD_FAILURE() << "no error";
    } catch (const archive::Error& error) {
      EXPECT_NE(std::string(error.what()).find(cases[i].name), std::string::npos) << error.what();
    }
    EXPECT_EQ(test::read_file(out / "r" / "first.txt"), "1");
  }
}

// Encryption and an unknown method must be noticed before the target is opened for writing,
// because opening it would already empty the old file.
TEST_F(ZipReaderTest, EntryThatCannotBeReadLeavesItsTargetAlone) {
  for (const char* entry : {R"({"name": "keep.txt", "data": "new", "encrypted": true})",
                            R"({"name": "keep.txt", "data": "new", "method": 99})"}) {
    SCOPED_TRACE(entry);
    test::write_file(out / "keep.txt", "old");
    test::make_zip(zip, std::string("[") + entry + "]");
    EXPECT_THROW(archive::extract_all(zip.string(), out.string()), archive::Error);
    EXPECT_EQ(test::read_file(out / "keep.txt"), "old");
  }
}

// The byte FF occurs in no UTF-8 text. As the entry is marked as UTF-8, the name is refused rather
// than read as code page 437.
TEST_F(ZipReaderTest, NameThatIsNoUtf8IsAnError) {
  test::make_zip(zip, R"([{"name": "bad", "name_hex": "ff6b", "encoding": "utf-8", "data": "1"}])");
  EXPECT_THROW(archive::extract_all(zip.string(), out.string()), archive::Error);
}

// A ZIP file is found through the directory at its end, so half an archive cannot be opened
// although its first bytes are good. The target folder may be made only after the opening
// succeeded.
TEST_F(ZipReaderTest, ArchiveThatCannotBeOpenedLeavesNoFolder) {
  test::make_zip(dir / "good.zip", R"([{"name": "a.txt", "size": 50000, "seed": 1}])");
  const std::string good = test::read_file(dir / "good.zip");
  struct Case {
    const char* what;
    std::string contents;  // of master.zip; none at all when empty
  };
  for (const Case& c :
       {Case{"missing", ""}, Case{"error page", "<html><body>502 Bad Gateway</body></html>\n"},
        Case{"cut short", good.substr(0, good.size() / 2)}}) {
    SCOPED_TRACE(c.what);
    // Removing a file that is not there is no error, so the first round passes here as well.
    fs::remove(zip);
    if (!c.contents.empty()) test::write_file(zip, c.contents);
    try {
      archive::extract_all(zip.string(), out.string());
      ADD_FAILURE() << "no error";
    } catch (const archive::Error& error) {
      EXPECT_NE(std::string(error.what()).find("master.zip"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(fs::exists(out));
  }
}

// Two missing parents above the target must be made too.
TEST_F(ZipReaderTest, ArchiveWithoutEntriesCreatesTheFolderOnly) {
  out = dir / "deep" / "er" / "update_temp";
  extract("[]");
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_EQ(test::tree(out), Tree{});
}

// Each archive is sound in itself; its second entry collides with what the first one left on disk,
// so the order of the entries is what makes the case.
TEST_F(ZipReaderTest, TargetThatCannotBeMadeIsSystemError) {
  struct Case {
    const char* what;
    std::string entries;
  };
  for (const Case& c :
       {Case{"file where a folder is needed",
             R"([{"name": "a", "data": "f"}, {"name": "a/b", "data": "x"}])"},
        Case{"folder where a file is needed",
             R"([{"name": "a/", "mode": "755"}, {"name": "a", "data": "x"}])"},
        Case{"file where a folder entry is", R"([{"name": "a", "data": "f"}, {"name": "a/"}])"}}) {
    SCOPED_TRACE(c.what);
    // Otherwise the "a" of the case before, a file or a folder, would change which entry fails.
    fs::remove_all(out);
    test::make_zip(zip, c.entries);
    EXPECT_THROW(archive::extract_all(zip.string(), out.string()), std::system_error);
  }
}

// In the failing archive "a.txt" is unpacked before "b" breaks, so the error strikes while the
// archive is open. An equal count afterwards shows that neither it nor a target file was left
// open.
TEST_F(ZipReaderTest, ArchiveIsClosedOnSuccessAndOnFailure) {
  const std::size_t before = open_descriptors();
  extract(R"([{"name": "a.txt", "data": "a", "method": "deflate"}])");
  EXPECT_EQ(open_descriptors(), before);
  test::make_zip(
      zip, R"([{"name": "a.txt", "data": "a"}, {"name": "b", "data": "bb", "corrupt": true}])");
  EXPECT_THROW(archive::extract_all(zip.string(), out.string()), archive::Error);
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
