/*
 * Starts small shell scripts through start_process and checks what they inherit, when the call
 * returns and which error a failed start throws. The fixture creates a FIFO and names it in
 * PROCESS_TEST_RECORD; a script writes its findings there and the test reads them after the start.
 * Orphaned scripts become children of the test process, so TearDown can wait for them before the
 * temporary folder goes away. A separate test covers writing to a pipe that has lost its reader.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <system_error>

#include "support/fifo.h"
#include "support/temp_dir.h"

namespace {

// Started programs are grandchildren that nobody waits for; as their subreaper the test
// collects them itself and leaves no process behind.
class ReapStartedPrograms : public ::testing::Environment {
 public:
  // Orphaned descendants are then reparented to this process; otherwise the waits below would
  // never see them.
  void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
};
// The initializer registers the environment before main runs the tests, and GoogleTest takes
// ownership of the object.
const auto* const reaper = ::testing::AddGlobalTestEnvironment(new ReapStartedPrograms);

// Waits for every program the test started; each is ours only after its parent is gone.
void reap_all() {
  // Ends when wait fails with ECHILD, so no child is left; EINTR only means that a signal cut the
  // wait short. It blocks, so a started program must be able to end.
  while (wait(nullptr) > 0 || errno == EINTR) {
  }
}

void write_program(const std::filesystem::path& path, const std::string& body,
                   std::filesystem::perms perms = std::filesystem::perms::owner_all) {
  test::write_file(path, "#!/bin/sh\n" + body);
  // Replaces the whole mode: with owner_read alone the script exists but cannot be executed.
  std::filesystem::permissions(path, perms);
}

class StartProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    test::make_fifo(dir / "record");
    setenv("PROCESS_TEST_RECORD", (dir / "record").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("PROCESS_TEST_RECORD");
    // Runs before the member dir is destroyed, so no script loses its folder while still running.
    reap_all();
  }
  test::TempDir dir;
};

TEST_F(StartProcess, RunsProgramAloneInItsFolderWithOurEnvironment) {
  std::filesystem::path app = dir / "app folder";
  // The program's own process-group and session ids, its working folder and arguments.
  write_program(app / "main.exe",
                "{ pwd -P; echo \"$#\"; echo \"$PROCESS_TEST_VALUE\";"
                " cut -d' ' -f5,6 /proc/$$/stat; echo $$; } > \"$PROCESS_TEST_RECORD\"\n");
  setenv("PROCESS_TEST_VALUE", "kept", 1);
  platform::start_process((app / "main.exe").string(), app.string());
  unsetenv("PROCESS_TEST_VALUE");

  std::string record = test::read_fifo(dir / "record");
  // Fields 5 and 6 of the stat line are the process group and session. Matching the test's own ids
  // shows that the program was not moved into new ones.
  std::string group = std::to_string(getpgrp()) + " " + std::to_string(getsid(0));
  std::string expected_prefix = app.string() + "\n0\nkept\n" + group + "\n";
  ASSERT_EQ(record.substr(0, expected_prefix.size()), expected_prefix);

  // The only process left to reap is the program itself: the one in between is gone.
  pid_t program = std::stoi(record.substr(expected_prefix.size()));
  // Waiting for any child and getting the program's id shows that it was reparented here.
  EXPECT_EQ(waitpid(-1, nullptr, 0), program);
  // With WNOHANG, 0 would mean a child still running; -1 means there is none.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(StartProcess, PassesOnOnlyTheStandardStreams) {
  int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // dup2 leaves close-on-exec off on the copy, so 50 would reach the program if nothing closed it
  // on the way.
  ASSERT_EQ(dup2(leaked, 50), 50);
  write_program(dir / "main.exe",
                "{ ls /proc/$$/fd; readlink /proc/$$/fd/2; } > \"$PROCESS_TEST_RECORD\"\n");
  platform::start_process((dir / "main.exe").string(), dir.str());
  close(50);
  close(leaked);

  std::string record = test::read_fifo(dir / "record");
  // Zero-filled and read one byte short, because readlink does not terminate its result.
  char own_stderr[4096] = {};
  ASSERT_GT(readlink("/proc/self/fd/2", own_stderr, sizeof own_stderr - 1), 0);
  // The shell keeps its script open on a descriptor of its own, at 10 or above.
  EXPECT_EQ(record.find("\n50\n"), std::string::npos) << record;
  EXPECT_NE(record.find("\n" + std::string(own_stderr) + "\n"), std::string::npos) << record;
  for (int fd = 3; fd < 10; ++fd)
    EXPECT_EQ(record.find("\n" + std::to_string(fd) + "\n"), std::string::npos) << record;
}

TEST_F(StartProcess, ReturnsWhileTheProgramStillRuns) {
  test::make_fifo(dir / "gate");
  write_program(dir / "main.exe", "echo started > \"$PROCESS_TEST_RECORD\"\nread line < \"" +
                                      (dir / "gate").string() + "\"\n");
  // On a second thread, so that a start_process that waits for the program fails the check below
  // instead of blocking the test for good.
  auto started = std::async(
      std::launch::async, [&] { platform::start_process((dir / "main.exe").string(), dir.str()); });
  // The script cannot get past its first line yet: opening the record FIFO for writing blocks
  // until read_fifo opens the other end.
  bool returned = started.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "start_process waited for the program to end";
  EXPECT_EQ(test::read_fifo(dir / "record"), "started\n");
  // Only now may the program end.
  int gate = open((dir / "gate").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(gate, 0);
  // The open waited for the script to open its end; closing without a byte gives the script's read
  // end-of-file, and it exits.
  close(gate);
  // Rethrows here whatever start_process threw on the other thread.
  started.get();
}

TEST_F(StartProcess, ReportsWhyNothingCouldBeStarted) {
  write_program(dir / "plain.exe", "exit 0\n", std::filesystem::perms::owner_read);
  // Neither a #! line nor a binary header, so exec refuses it despite its execute right. Falling
  // back to a shell, as execvp does, would hide this error.
  test::write_file(dir / "garbage.exe", "\x01\x02 not a program\n");
  std::filesystem::permissions(dir / "garbage.exe", std::filesystem::perms::owner_all);
  std::filesystem::create_directory(dir / "folder.exe");
  write_program(dir / "main.exe", "exit 0\n");
  struct Case {
    const char* name;
    std::filesystem::path program;
    std::filesystem::path working_dir;
    std::errc expected;
    // The path the message must begin with: the program, or the working folder when that is what
    // is missing.
    std::filesystem::path named;
  } cases[] = {
      {"missing file", dir / "none.exe", dir.path(), std::errc::no_such_file_or_directory,
       dir / "none.exe"},
      {"not executable", dir / "plain.exe", dir.path(), std::errc::permission_denied,
       dir / "plain.exe"},
      {"no program", dir / "garbage.exe", dir.path(), std::errc::executable_format_error,
       dir / "garbage.exe"},
      {"a folder", dir / "folder.exe", dir.path(), std::errc::permission_denied,
       dir / "folder.exe"},
      {"missing working folder", dir / "main.exe", dir / "gone",
       std::errc::no_such_file_or_directory, dir / "gone"},
  };
  for (const Case& c : cases) {
    try {
      platform::start_process(c.program.string(), c.working_dir.string());
      ADD_FAILURE() << c.name << ": started";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::make_error_code(c.expected)) << c.name;
      std::string description = std::make_error_code(c.expected).message();
      // For the first case this is the full path of none.exe, then ": " and the system's text for
      // a missing file.
      EXPECT_EQ(std::string(error.what()), c.named.string() + ": " + description) << c.name;
    }
  }
}

TEST_F(StartProcess, ReportsAFolderWithoutAccess) {
  if (geteuid() == 0) GTEST_SKIP() << "root may enter every folder";
  write_program(dir / "locked" / "main.exe", "exit 0\n");
  // Must follow write_program, which could not create a file in a folder without rights.
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
  try {
    platform::start_process((dir / "locked" / "main.exe").string(), dir.str());
    ADD_FAILURE() << "started";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::permission_denied);
  }
}

}  // namespace

namespace {

TEST(SurviveBrokenPipes, WriteToAPipeWithoutReaderFailsInstead) {
  // Has to come first: by default the write below raises SIGPIPE, which would end the whole test
  // process.
  platform::survive_broken_pipes();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  errno = 0;
  EXPECT_EQ(write(ends[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(ends[1]);
}

}  // namespace
