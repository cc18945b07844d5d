#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

const std::string prompt = "Drücken Sie eine beliebige Taste . . .";

// Exit codes of the child that runs the pause on the terminal.
enum : int { after_key = 0, no_key = 1, settings_changed = 2, input_left = 3, setup_failed = 4 };

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The pause in a child of its own whose controlling terminal is the pseudo-terminal's
// slave, as the updater's terminal would be. The parent holds the master: what it reads is
// what the user sees, and what it writes is what the user types.
class PauseOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    int slave = -1;
    ASSERT_EQ(openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      close(master_);
      if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(setup_failed);
      termios before{};
      tcgetattr(slave, &before);
      int status = platform::pause();
      termios after{};
      if (status == after_key) {
        int left = 0;
        tcgetattr(slave, &after);
        if (!same_settings(before, after)) _exit(settings_changed);
        if (ioctl(slave, FIONREAD, &left) != 0 || left != 0) _exit(input_left);
      }
      _exit(status);
    }
    close(slave);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    if (child_ > 0 && !waited_) wait_for_child();
  }

  // What the terminal shows until it holds `text`, or all of it once the child is gone.
  std::string read_screen_until(const std::string& text) {
    std::string screen;
    while (screen.find(text) == std::string::npos) {
      pollfd ready{master_, POLLIN, 0};
      // The bound only keeps a broken pause from hanging the suite.
      if (poll(&ready, 1, 20000) <= 0) {
        ADD_FAILURE() << "the terminal shows no " << text;
        break;
      }
      char buffer[256];
      ssize_t received = read(master_, buffer, sizeof buffer);
      if (received <= 0) break;
      screen.append(buffer, static_cast<std::size_t>(received));
    }
    return screen;
  }

  int wait_for_child() {
    int status = 0;
    waited_ = true;
    EXPECT_EQ(waitpid(child_, &status, 0), child_);
    EXPECT_TRUE(WIFEXITED(status)) << "the pause died of signal " << WTERMSIG(status);
    return WEXITSTATUS(status);
  }

  int master_ = -1;
  pid_t child_ = -1;
  bool waited_ = false;
};

TEST_F(PauseOnTerminal, ShowsThePromptAndEndsAfterOneKey) {
  EXPECT_EQ(read_screen_until(prompt), prompt);
  ASSERT_EQ(write(master_, "x", 1), 1);
  // No echo of the key; the line is ended once the settings are back.
  EXPECT_EQ(read_screen_until("\n"), "\r\n");
  EXPECT_EQ(wait_for_child(), after_key);
}

TEST_F(PauseOnTerminal, TakesControlKeysAsKeys) {
  read_screen_until(prompt);
  ASSERT_EQ(write(master_, "\x03", 1), 1);
  EXPECT_EQ(wait_for_child(), after_key);
}

TEST_F(PauseOnTerminal, EndsWhenTheTerminalGoesAway) {
  read_screen_until(prompt);
  close(master_);
  master_ = -1;
  EXPECT_EQ(wait_for_child(), no_key);
}

TEST(Pause, ReturnsAtOnceWithoutTerminal) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A new session has no controlling terminal.
    if (setsid() < 0) _exit(setup_failed);
    _exit(platform::pause());
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), no_key);
}

}  // namespace
