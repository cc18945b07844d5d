#pragma once

// Runs a program to its end and collects what it wrote, for the tests that drive the
// real updater binary. The child gets a session of its own, so it never reaches the
// terminal the tests were started from.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace test {

struct ProcessResult {
  int exit_code = -1;  // -1 when the program did not end by itself in time
  std::string out;
  std::string err;
};

// Runs `argv` in `cwd` with the environment changed by `extra_env` ("NAME=value" sets a
// variable, a bare "NAME" removes it), standard input empty, and waits at most `limit` for it to
// end; a program still running then is killed.
inline ProcessResult run_process(const std::vector<std::string>& argv, const std::string& cwd,
                                 const std::vector<std::string>& extra_env = {},
                                 std::chrono::seconds limit = std::chrono::seconds(60)) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  auto name_of = [](const std::string& e) { return e.substr(0, e.find('=')); };
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    bool changed = false;
    for (const std::string& change : extra_env) changed |= name_of(change) == name_of(*e);
    if (!changed) env_strings.emplace_back(*e);
  }
  // Of several changes to one variable the last one holds.
  for (std::size_t i = 0; i < extra_env.size(); ++i) {
    bool overridden = false;
    for (std::size_t later = i + 1; later < extra_env.size(); ++later)
      overridden |= name_of(extra_env[later]) == name_of(extra_env[i]);
    if (!overridden && extra_env[i].find('=') != std::string::npos)
      env_strings.push_back(extra_env[i]);
  }
  std::vector<char*> env;
  for (std::string& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);

  pid_t pid = 0;
  int spawned = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }

  // Programs that the child starts may inherit its output, so the end of the child, not
  // the end of its output, ends the wait.
  fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
  ProcessResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  auto drain = [&] {
    for (int i = 0; i < 2; ++i) {
      char buffer[4096];
      ssize_t n;
      while ((n = read(fds[i].fd, buffer, sizeof buffer)) > 0)
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
    }
  };
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  bool ended = false;
  while (!ended) {
    poll(fds, 2, 50);
    drain();
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
  }
  drain();
  close(out_pipe[0]);
  close(err_pipe[0]);
  if (ended && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace test
