#include "updater/restart_application.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <streambuf>
#include <system_error>

#include "support/fifo.h"
#include "support/temp_dir.h"

namespace {

// Run from a terminal, the pause would wait for a key there: the test process gives up
// its terminal, as the windowed updater has none. As subreaper it also collects main.exe,
// which nobody else waits for.
class NoTerminalAndReapPrograms : public ::testing::Environment {
 public:
  void SetUp() override {
    int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal >= 0) {
      ASSERT_EQ(ioctl(terminal, TIOCNOTTY), 0);
      close(terminal);
    }
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new NoTerminalAndReapPrograms);

void write_main_exe(const std::filesystem::path& folder, const std::string& body,
                    std::filesystem::perms perms = std::filesystem::perms::owner_all) {
  test::write_file(folder / "main.exe", "#!/bin/sh\n" + body);
  std::filesystem::permissions(folder / "main.exe", perms);
}

std::string start_line(const std::string& main_exe_path) {
  return "Versuche, " + main_exe_path + " neu zu starten...\n";
}
std::string success_line(const std::string& main_exe_path) {
  return "Neustart von " + main_exe_path + " erfolgreich initiiert.\n";
}

// Takes the first `lines` lines and refuses every character after them, as a closed pipe
// would.
class LimitedOutput : public std::streambuf {
 public:
  explicit LimitedOutput(int lines) : lines_left_(lines) {}
  std::string text;

 protected:
  int_type overflow(int_type ch) override {
    if (lines_left_ == 0 || traits_type::eq_int_type(ch, traits_type::eof()))
      return traits_type::eof();
    text += traits_type::to_char_type(ch);
    if (traits_type::to_char_type(ch) == '\n') --lines_left_;
    return ch;
  }

 private:
  int lines_left_;
};

class RestartApplication : public ::testing::Test {
 protected:
  void SetUp() override {
    test::make_fifo(dir / "record");
    setenv("RESTART_TEST_RECORD", (dir / "record").c_str(), 1);
    setenv("RESTART_TEST_VALUE", "kept", 1);
  }
  void TearDown() override {
    unsetenv("RESTART_TEST_RECORD");
    unsetenv("RESTART_TEST_VALUE");
    while (wait(nullptr) > 0 || errno == EINTR) {
    }
  }
  test::TempDir dir;
};

const std::string record_script =
    "{ pwd -P; echo \"$#\"; echo \"$RESTART_TEST_VALUE\"; } > \"$RESTART_TEST_RECORD\"\n";

TEST_F(RestartApplication, StartsMainExeOfTheParentFolderThere) {
  std::filesystem::create_directories(dir / "real app" / "updater");
  std::filesystem::create_directory_symlink(dir / "real app", dir / "linked app");
  std::filesystem::create_directories(dir / "elsewhere" / "updater");
  std::filesystem::create_directories(dir / "app");
  std::filesystem::create_directory_symlink(dir / "elsewhere" / "updater", dir / "app" / "updater");
  struct Case {
    std::filesystem::path base_dir;
    std::filesystem::path main_exe_path;
    std::filesystem::path working_dir;
  } cases[] = {
      // ".." takes off the last name as text, also when that name is a link to a folder
      // somewhere else.
      {dir / "app" / "updater", dir / "app" / "main.exe", dir / "app"},
      {dir / "real app" / "updater", dir / "real app" / "main.exe", dir / "real app"},
      // A link further up stays in the path as it stands.
      {dir / "linked app" / "updater", dir / "linked app" / "main.exe", dir / "real app"},
  };
  write_main_exe(dir / "app", record_script);
  write_main_exe(dir / "real app", record_script);
  for (const Case& c : cases) {
    std::ostringstream out;
    updater::restart_application(c.base_dir.string(), out);
    EXPECT_EQ(out.str(), start_line(c.main_exe_path) + success_line(c.main_exe_path));
    EXPECT_EQ(test::read_fifo(dir / "record"), c.working_dir.string() + "\n0\nkept\n");
  }
}

TEST_F(RestartApplication, RootFolderStaysTheRoot) {
  if (std::filesystem::exists("/main.exe")) GTEST_SKIP() << "/main.exe exists here";
  std::ostringstream out;
  updater::restart_application("/", out);
  EXPECT_EQ(out.str(), start_line("/main.exe") +
                           "Fehler beim Neustart der Anwendung: /main.exe: No such file or "
                           "directory\n");
}

TEST_F(RestartApplication, FailedStartGivesTheErrorLineInsteadOfSuccess) {
  std::filesystem::create_directories(dir / "missing" / "updater");
  std::filesystem::create_directories(dir / "plain" / "updater");
  write_main_exe(dir / "plain", "exit 0\n", std::filesystem::perms::owner_read);
  struct Case {
    std::filesystem::path app;
    std::string error;
  } cases[] = {
      {dir / "missing", (dir / "missing" / "main.exe").string() + ": No such file or directory"},
      {dir / "plain", (dir / "plain" / "main.exe").string() + ": Permission denied"},
      {dir / "gone", (dir / "gone").string() + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    EXPECT_NO_THROW(updater::restart_application((c.app / "updater").string(), out));
    std::string main_exe_path = (c.app / "main.exe").string();
    EXPECT_EQ(out.str(),
              start_line(main_exe_path) + "Fehler beim Neustart der Anwendung: " + c.error + "\n");
  }
}

TEST_F(RestartApplication, RefusedOutputPassesThrough) {
  std::filesystem::create_directories(dir / "app" / "updater");
  write_main_exe(dir / "app", "exit 0\n");
  std::string main_exe_path = (dir / "app" / "main.exe").string();
  // Refused start line: main.exe is not started. Refused success line: the error line is
  // refused as well, and that error leaves the step.
  for (int lines : {0, 1}) {
    LimitedOutput output(lines);
    std::ostream out(&output);
    EXPECT_THROW(updater::restart_application((dir / "app" / "updater").string(), out),
                 std::ios_base::failure);
    EXPECT_EQ(output.text, lines == 0 ? "" : start_line(main_exe_path)) << lines;
  }
}

}  // namespace
