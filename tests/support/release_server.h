#pragma once

// The local release server (tests/server/release_server.py) as a scoped test fixture.
//
//   test::ReleaseServer server;                                  // per-path scenarios only
//   test::ReleaseServer server({.archive = zip_path});           // release path serves a file
//   test::ReleaseServer server({.release_scenario = "cut-short"});
//   http::get(server.release_url(), {.http = "", .https = server.proxy_url()},
//             {.ca_bundle = server.ca_bundle()});
//
// The constructor starts the server on 127.0.0.1 with free ports and returns once every
// port listens (it throws when the server does not come up); the destructor ends the process
// and removes its folder. The release host never resolves: it is reached through proxy_url(),
// which tunnels it to the HTTPS server. proxy_log() is what the proxy saw, oldest first.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace test {

struct ProxyRecord {
  std::string method;         // "CONNECT" or "GET"
  std::string target;         // "host:port" for CONNECT, the absolute URL for GET
  std::string authorization;  // the Proxy-Authorization value, "" when absent
};

struct ReleaseServerOptions {
  std::string release_host = "git.orvik.example";
  std::string archive = {};            // served at the release path with a correct length
  std::string release_scenario = {};   // a scenario name of the server, served at the release path
  std::string proxy_credentials = {};  // "user:password": opens proxy_auth_url()
};

class ReleaseServer {
 public:
  using Options = ReleaseServerOptions;

  explicit ReleaseServer(Options options = {}) : options_(std::move(options)) { start(); }
  ~ReleaseServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (lifeline_ >= 0) close(lifeline_);
  }
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  // Base URLs without a trailing slash, e.g. "https://127.0.0.1:40123".
  std::string http_url() const { return "http://127.0.0.1:" + std::to_string(http_port); }
  std::string https_url() const { return "https://127.0.0.1:" + std::to_string(https_port); }
  // A certificate of the test CA for another host only.
  std::string wrong_host_url() const {
    return "https://127.0.0.1:" + std::to_string(https_wrong_host_port);
  }
  // A certificate for the right names from a CA that is not in the bundle.
  std::string other_ca_url() const {
    return "https://127.0.0.1:" + std::to_string(https_other_ca_port);
  }
  // The proxy spoken to over TLS, with a certificate of the test CA.
  std::string proxy_tls_url() const {
    return "https://127.0.0.1:" + std::to_string(proxy_tls_port);
  }
  // Accepts connections and never sends a byte.
  std::string silent_url(const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(silent_port);
  }
  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(proxy_port); }
  // The proxy that demands Options::proxy_credentials, given here without them.
  std::string proxy_auth_url() const {
    return "http://127.0.0.1:" + std::to_string(proxy_auth_port);
  }
  // "https://<release host>/Orvik/halvorn_release/archive/master.zip"
  const std::string& release_url() const { return release_url_; }
  // The test CA, the one file a client should trust.
  const std::string& ca_bundle() const { return ca_bundle_; }

  std::vector<ProxyRecord> proxy_log() const {
    std::vector<ProxyRecord> records;
    std::istringstream lines(read_file(state_ / "proxy-log.tsv"));
    for (std::string line; std::getline(lines, line);) {
      ProxyRecord record;
      std::istringstream fields(line);
      std::getline(fields, record.method, '\t');
      std::getline(fields, record.target, '\t');
      std::getline(fields, record.authorization, '\t');
      records.push_back(record);
    }
    return records;
  }

  int http_port = 0;
  int https_port = 0;
  int https_wrong_host_port = 0;
  int https_other_ca_port = 0;
  int proxy_port = 0;
  int proxy_auth_port = 0;
  int silent_port = 0;
  int proxy_tls_port = 0;

 private:
  static std::filesystem::path script() {
#ifdef UPDATER_RELEASE_SERVER_SCRIPT
    return UPDATER_RELEASE_SERVER_SCRIPT;
#else
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "server" /
           "release_server.py";
#endif
  }

  void start() {
    std::vector<std::string> args = {"python3",    script().string(), "--state-dir",
                                     state_.str(), "--release-host",  options_.release_host};
    args.push_back("--exit-with-stdin");
    if (!options_.archive.empty()) args.insert(args.end(), {"--archive", options_.archive});
    if (!options_.release_scenario.empty())
      args.insert(args.end(), {"--release-scenario", options_.release_scenario});
    if (!options_.proxy_credentials.empty())
      args.insert(args.end(), {"--proxy-credentials", options_.proxy_credentials});
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The server ends when the write end of its standard input closes, which happens with
    // this process even when it crashes. Both pipes stay out of other children.
    int out[2];
    int in[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(in, O_CLOEXEC) != 0) {
      close(out[0]);
      close(out[1]);
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    lifeline_ = in[1];
    if (rc != 0) {
      close(out[0]);
      pid_ = 0;
      throw std::runtime_error("cannot start the release server");
    }
    std::string line = read_first_line(out[0]);
    close(out[0]);
    if (line.empty()) throw std::runtime_error("the release server did not come up");
    http_port = number(line, "http");
    https_port = number(line, "https");
    https_wrong_host_port = number(line, "https_wrong_host");
    https_other_ca_port = number(line, "https_other_ca");
    proxy_port = number(line, "proxy");
    proxy_auth_port = number(line, "proxy_auth");
    silent_port = number(line, "silent");
    proxy_tls_port = number(line, "proxy_tls");
    ca_bundle_ = text(line, "ca_bundle");
    release_url_ = text(line, "release_url");
  }

  // The report line; "" when the server ends or stays silent for 30 seconds.
  static std::string read_first_line(int fd) {
    std::string line;
    for (;;) {
      pollfd ready{fd, POLLIN, 0};
      if (poll(&ready, 1, 30000) <= 0) return {};
      char c;
      if (::read(fd, &c, 1) != 1) return {};
      if (c == '\n') return line;
      line += c;
    }
  }

  // The raw value of `"key": ` in the one-line JSON report.
  static std::string value(const std::string& json, const std::string& key) {
    const std::string marker = "\"" + key + "\": ";
    auto at = json.find(marker);
    if (at == std::string::npos) throw std::runtime_error("release server report lacks " + key);
    at += marker.size();
    if (json[at] == '"') return json.substr(at + 1, json.find('"', at + 1) - at - 1);
    return json.substr(at, json.find_first_of(",}", at) - at);
  }
  static int number(const std::string& json, const std::string& key) {
    std::string raw = value(json, key);
    return raw == "null" ? 0 : std::stoi(raw);
  }
  static std::string text(const std::string& json, const std::string& key) {
    return value(json, key);
  }

  Options options_;
  TempDir state_;  // declared before pid_: removed only after the process has ended
  pid_t pid_ = 0;
  int lifeline_ = -1;  // write end of the server's standard input
  std::string ca_bundle_;
  std::string release_url_;
};

}  // namespace test
