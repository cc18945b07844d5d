#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/descriptor_posix.h"

extern char** environ;

namespace platform {
namespace {

// What the child sends back when it cannot start the program: the step that failed and
// its errno. Nothing arrives when the exec succeeds, because the pipe closes on exec.
enum class Step : int { fork, change_directory, exec };
struct Failure {
  Step step;
  int error;
};

// From here on only async-signal-safe calls: the updater has other threads, and the
// child of fork() may not touch the allocator or any lock they might hold.
[[noreturn]] void fail(int report, Step step) {
  Failure failure{step, errno};
  ssize_t ignored = write(report, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

// `keep` is the report pipe, which closes on exec by itself.
void close_other_descriptors(int keep, int limit) {
  unsigned kept = static_cast<unsigned>(keep);
  bool below_closed = kept <= 3 || close_range(3, kept - 1, 0) == 0;
  if (below_closed && close_range(kept + 1, ~0U, 0) == 0) return;
  for (int fd = 3; fd < limit; ++fd)
    if (fd != keep) close(fd);
}

// The program starts with the signal handling a freshly started program gets, not with
// whatever the updater's thread had blocked or ignored.
void reset_signals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal)
    if (signal != SIGKILL && signal != SIGSTOP) sigaction(signal, &standard, nullptr);
}

[[noreturn]] void run_program(int report, int limit, const char* program, const char* working_dir) {
  close_other_descriptors(report, limit);
  reset_signals();
  if (chdir(working_dir) != 0) fail(report, Step::change_directory);
  char* const arguments[] = {const_cast<char*>(program), nullptr};
  execve(program, arguments, environ);
  fail(report, Step::exec);
}

int descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > 1 << 20)
    return 1 << 20;
  return static_cast<int>(limit.rlim_cur);
}

}  // namespace

void start_process(const std::string& program, const std::string& working_dir) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  Descriptor reading(ends[0]);
  Descriptor writing(ends[1]);
  int limit = descriptor_limit();

  // The program runs as a grandchild: the child in between exits at once and is reaped
  // here, so the program belongs to no one here and leaves no zombie behind.
  pid_t between = fork();
  if (between < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (between == 0) {
    pid_t grandchild = fork();
    if (grandchild < 0) fail(writing.get(), Step::fork);
    if (grandchild == 0) run_program(writing.get(), limit, program.c_str(), working_dir.c_str());
    _exit(0);
  }
  writing.reset();
  int status = 0;
  while (waitpid(between, &status, 0) < 0 && errno == EINTR) {
  }

  // Blocks only until the exec has happened or failed.
  Failure failure{};
  ssize_t received;
  do {
    received = read(reading.get(), &failure, sizeof failure);
  } while (received < 0 && errno == EINTR);
  if (received != static_cast<ssize_t>(sizeof failure)) return;
  switch (failure.step) {
    case Step::fork:
      throw std::system_error(failure.error, std::generic_category(), "fork");
    case Step::change_directory:
      throw std::system_error(failure.error, std::generic_category(), working_dir);
    case Step::exec:
      break;
  }
  throw std::system_error(failure.error, std::generic_category(), program);
}

void survive_broken_pipes() { signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
