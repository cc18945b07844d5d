#include "platform/console.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace platform {
namespace {

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// One key, whatever it is: no line editing, no echo, and Ctrl-C, Ctrl-Z or Ctrl-S are
// keys too instead of signals or flow control (main.exe shares our process group and
// would get the signal as well).
termios raw_mode(termios settings) {
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return settings;
}

// A hang-up of the terminal ends the wait instead of the updater, which still has to stop.
class HangupIgnored {
 public:
  HangupIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGHUP, &ignore, &previous_);
  }
  ~HangupIgnored() { sigaction(SIGHUP, &previous_, nullptr); }
  HangupIgnored(const HangupIgnored&) = delete;
  HangupIgnored& operator=(const HangupIgnored&) = delete;

 private:
  struct sigaction previous_ {};
};

}  // namespace

int pause() noexcept {
  int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return 1;
  termios saved{};
  if (tcgetattr(terminal, &saved) != 0) {
    close(terminal);
    return 1;
  }
  HangupIgnored hangup_ignored;
  int status = 1;
  termios raw = raw_mode(saved);
  // The prompt comes only once raw mode is on, so a key pressed after it is never echoed.
  if (tcsetattr(terminal, TCSANOW, &raw) == 0 &&
      write_all(terminal, "Drücken Sie eine beliebige Taste . . .")) {
    // Large enough for the whole sequence that one special key sends.
    char key[64];
    ssize_t received;
    do {
      received = read(terminal, key, sizeof key);
    } while (received < 0 && errno == EINTR);
    if (received > 0) status = 0;
  }
  // Fails when the terminal has gone away, and then there is nothing left to restore.
  tcsetattr(terminal, TCSANOW, &saved);
  if (status == 0) write_all(terminal, "\n");
  close(terminal);
  return status;
}

}  // namespace platform
