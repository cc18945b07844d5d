#include "http/client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "support/release_server.h"
#include "support/temp_dir.h"

namespace {

using test::ReleaseServer;

// The server's body of n bytes: byte i is i % 251.
std::string pattern(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i % 251);
  return body;
}

// The server's compressible text body.
std::string text_body(std::size_t size) {
  const std::string line = "The quick brown fox jumps over the lazy dog, again and again.\n";
  std::string body;
  while (body.size() < size) body += line;
  body.resize(size);
  return body;
}

// Compares bodies by size and first difference, so that a failure prints no binary dump.
::testing::AssertionResult same_body(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << "body of " << actual.size() << " bytes, expected "
                                       << expected.size() << ", first difference at " << at;
}

// Reads the body to its end in pieces of `piece` bytes, checking that every piece is
// non-empty and no larger than asked.
std::string read_all(http::Response& response, std::size_t piece = 4096) {
  std::string body;
  std::vector<char> buffer(piece);
  while (std::size_t n = response.read(buffer)) {
    EXPECT_LE(n, piece);
    body.append(buffer.data(), n);
  }
  return body;
}

// Reads the body into `received` until reading fails; the error's text, or "" at a clean end.
std::string read_until_error(http::Response& response, std::string& received) {
  std::vector<char> buffer(4096);
  try {
    while (std::size_t n = response.read(buffer)) received.append(buffer.data(), n);
  } catch (const http::Error& error) {
    return error.what();
  }
  return "";
}

http::Options options_for(const ReleaseServer& server) {
  http::Options options;
  options.ca_bundle = server.ca_bundle();
  return options;
}

// The message of the http::Error that `action` throws, or "" when it throws none.
template <typename Action>
std::string error_of(Action action) {
  try {
    action();
  } catch (const http::Error& error) {
    return error.what();
  }
  return "";
}

// A loopback port that nothing listens on.
int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

class Client : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ReleaseServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static const ReleaseServer& server() { return *server_; }
  static inline ReleaseServer* server_ = nullptr;
};

// ---- responses, one row per server scenario --------------------------------------------

struct Scenario {
  std::string name = {};
  std::string path = {};
  long status = 200;
  std::optional<std::string> length = {};  // the content-length value, nullopt when absent
  std::string body = {};                   // the decoded body
  std::string get_error = {};              // a part of the error that get throws
  std::string read_error = {};             // a part of the error that reading throws
  std::string length_error = {};  // a part of the error that header("content-length") throws
};

std::vector<Scenario> scenarios() {
  const std::string page = "<html><body><h1>404 Not Found</h1></body></html>\n";
  return {
      {.name = "CorrectLength", .path = "/body/10000", .length = "10000", .body = pattern(10000)},
      // Far more than the client holds for its reader at a time.
      {.name = "LargeBody", .path = "/body/3000000", .length = "3000000", .body = pattern(3000000)},
      {.name = "NoLength", .path = "/no-length", .body = pattern(3000)},
      {.name = "LengthNotANumber", .path = "/length-not-number", .get_error = "Content-Length"},
      {.name = "LengthEmpty", .path = "/length-empty", .get_error = "Content-Length"},
      {.name = "LengthZeroEmptyBody", .path = "/length-zero", .length = "0"},
      {.name = "LengthZeroChunkedBody",
       .path = "/length-zero-chunked",
       .length = "0",
       .body = pattern(5000)},
      {.name = "LengthTwice",
       .path = "/length-twice",
       .read_error = "more than once",
       .length_error = "more than once"},
      {.name = "Chunked", .path = "/chunked", .body = pattern(10000)},
      {.name = "CutShort",
       .path = "/cut-short",
       .length = "10000",
       .body = pattern(4000),
       .read_error = "6000 bytes remaining"},
      {.name = "NotFoundPage",
       .path = "/not-found",
       .status = 404,
       .length = std::to_string(page.size()),
       .body = page},
      {.name = "ThirtyRedirects",
       .path = "/redirect/30",
       .length = "10000",
       .body = pattern(10000)},
      {.name = "ThirtyOneRedirects", .path = "/redirect/31", .get_error = "redirects"},
      {.name = "RedirectToHttp",
       .path = "/redirect-to-http",
       .length = "10000",
       .body = pattern(10000)},
      {.name = "RedirectToFtp", .path = "/redirect-to-ftp", .get_error = "Unsupported protocol"},
  };
}

void PrintTo(const Scenario& row, std::ostream* out) { *out << row.path; }

class Scenarios : public Client, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Scenarios, ServedOverHttps) {
  const Scenario& row = GetParam();
  const std::string url = server().https_url() + row.path;
  if (!row.get_error.empty()) {
    EXPECT_NE(error_of([&] { http::get(url, {}, options_for(server())); }).find(row.get_error),
              std::string::npos);
    return;
  }
  http::Response response = http::get(url, {}, options_for(server()));
  EXPECT_EQ(response.status(), row.status);
  if (!row.length_error.empty()) {
    EXPECT_NE(error_of([&] { response.header("Content-Length"); }).find(row.length_error),
              std::string::npos);
  } else {
    EXPECT_EQ(response.header("Content-Length"), row.length);
  }
  if (!row.read_error.empty()) {
    std::string received;
    const std::string error = read_until_error(response, received);
    EXPECT_NE(error.find(row.read_error), std::string::npos) << error;
    EXPECT_TRUE(same_body(received, row.body));
    return;
  }
  EXPECT_TRUE(same_body(read_all(response), row.body));
}

INSTANTIATE_TEST_SUITE_P(Table, Scenarios, ::testing::ValuesIn(scenarios()),
                         [](const auto& row) { return row.param.name; });

TEST_F(Client, DecodesCompressedBodiesBeyondTheAnnouncedLength) {
  for (std::string encoding : {"gzip", "deflate"}) {
    http::Response response =
        http::get(server().https_url() + "/" + encoding, {}, options_for(server()));
    auto length = response.header("content-length");
    ASSERT_TRUE(length.has_value());
    EXPECT_EQ(response.header("Content-Encoding"), encoding);
    const std::string body = read_all(response);
    EXPECT_TRUE(same_body(body, text_body(1000000))) << encoding;
    EXPECT_LT(std::stoll(*length), static_cast<long long>(body.size())) << encoding;
  }
}

TEST_F(Client, AnnouncesTheEncodingsItDecodes) {
  http::Response response =
      http::get(server().http_url() + "/echo-headers", {}, options_for(server()));
  const std::string head = read_all(response);
  EXPECT_NE(head.find("Accept-Encoding: "), std::string::npos) << head;
  EXPECT_NE(head.find("gzip"), std::string::npos) << head;
  EXPECT_NE(head.find("deflate"), std::string::npos) << head;
}

TEST_F(Client, FindsHeadersWithoutRegardToCase) {
  http::Response response =
      http::get(server().https_url() + "/not-found", {}, options_for(server()));
  for (const char* name : {"content-type", "Content-Type", "CONTENT-TYPE"})
    EXPECT_EQ(response.header(name), "text/html") << name;
  EXPECT_EQ(response.header("content-length"), response.header("CONTENT-LENGTH"));
  EXPECT_EQ(response.header("x-absent"), std::nullopt);
}

TEST_F(Client, NeverHandsOverMoreThanAsked) {
  for (const char* path : {"/chunked", "/gzip", "/body/70000"}) {
    http::Response response = http::get(server().https_url() + path, {}, options_for(server()));
    for (std::size_t piece : {1u, 1000u}) {
      std::vector<char> buffer(piece);
      std::size_t n = response.read(buffer);
      EXPECT_GT(n, 0u) << path;
      EXPECT_LE(n, piece) << path;
    }
    read_all(response, 777);
  }
}

TEST_F(Client, ResponseCanBeMovedAndRead) {
  http::Response first = http::get(server().https_url() + "/body/5000", {}, options_for(server()));
  http::Response second = std::move(first);
  EXPECT_TRUE(same_body(read_all(second), pattern(5000)));
}

// ---- failures to reach the server -------------------------------------------------------

TEST_F(Client, RefusedConnectionIsAnError) {
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  EXPECT_NE(error_of([&] { http::get(url, {}, options_for(server())); }).find("connect"),
            std::string::npos);
}

TEST_F(Client, FetchesOnlyHttpAndHttps) {
  EXPECT_NE(error_of([&] {
              http::get("ftp://127.0.0.1/master.zip", {}, options_for(server()));
            }).find("Unsupported protocol"),
            std::string::npos);
}

// ---- TLS --------------------------------------------------------------------------------

TEST_F(Client, RefusesWhatTheBundleDoesNotVouchFor) {
  test::TempDir dir;
  struct Row {
    std::string what;
    std::string url;
    std::string bundle;
    std::string error;
  } rows[] = {
      {"another CA", server().other_ca_url() + "/body/10", server().ca_bundle(), "certificate"},
      {"another host", server().wrong_host_url() + "/body/10", server().ca_bundle(), "name"},
      {"missing bundle", server().https_url() + "/body/10", (dir / "absent.pem").string(),
       "absent.pem"},
      // The test CA is unknown to the system's store, which therefore must not stand in.
      {"system bundle only", server().https_url() + "/body/10",
       "/etc/ssl/certs/ca-certificates.crt", "certificate"},
  };
  for (const Row& row : rows) {
    http::Options options;
    options.ca_bundle = row.bundle;
    std::string error = error_of([&] { http::get(row.url, {}, options); });
    EXPECT_NE(error.find(row.error), std::string::npos) << row.what << ": " << error;
  }
}

// ---- proxies ----------------------------------------------------------------------------

TEST(ProxyUrl, ReadsConfiguredValues) {
  struct Row {
    std::string value;
    std::string url;  // "" with an error expected when `error` is set
    std::string error;
  } rows[] = {
      {"", "", ""},
      {"127.0.0.1:3128", "http://127.0.0.1:3128", ""},
      {"proxy.example.com:8080", "http://proxy.example.com:8080", ""},
      {"http://127.0.0.1:3128", "http://127.0.0.1:3128", ""},
      {"HTTPS://proxy.example.com", "HTTPS://proxy.example.com", ""},
      {"http://user:pw@127.0.0.1:3128", "http://user:pw@127.0.0.1:3128", ""},
      {"localhost:3128", "", "scheme"},
      {"socks5://127.0.0.1:1080", "", "scheme"},
      {"user:secret@proxy.example.com:8080", "", "scheme"},
      {"http://", "", "host"},
      {"http://:3128", "", "host"},
      {"/var/run/proxy", "", "proxy URL"},
  };
  for (const Row& row : rows) {
    if (row.error.empty()) {
      EXPECT_EQ(http::proxy_url(row.value), row.url) << row.value;
      continue;
    }
    std::string error = error_of([&] { http::proxy_url(row.value); });
    EXPECT_NE(error.find(row.error), std::string::npos) << row.value << ": " << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    EXPECT_EQ(error.find("user"), std::string::npos) << error;
  }
}

TEST_F(Client, ChoosesTheProxyByTheSchemeOfEachHop) {
  const std::string port = std::to_string(server().proxy_port);
  struct Row {
    std::string what;
    http::Proxies proxies;
    std::vector<std::string> seen;  // "METHOD target" as the proxy saw them
  } rows[] = {
      {"direct", {"", ""}, {}},
      {"https only, no scheme",
       {"", "127.0.0.1:" + port},
       {"CONNECT 127.0.0.1:" + std::to_string(server().https_port)}},
      {"both, with scheme",
       {server().proxy_url(), server().proxy_url()},
       {"CONNECT 127.0.0.1:" + std::to_string(server().https_port),
        "GET " + server().http_url() + "/release-content"}},
  };
  std::size_t before = server().proxy_log().size();
  for (const Row& row : rows) {
    http::Response response =
        http::get(server().https_url() + "/redirect-to-http", row.proxies, options_for(server()));
    EXPECT_TRUE(same_body(read_all(response), pattern(10000))) << row.what;
    auto log = server().proxy_log();
    std::vector<std::string> seen;
    for (std::size_t i = before; i < log.size(); ++i)
      seen.push_back(log[i].method + " " + log[i].target);
    before = log.size();
    EXPECT_EQ(seen, row.seen) << row.what;
  }
}

TEST_F(Client, RefusesUnusableProxyValuesBeforeConnecting) {
  const std::string port = std::to_string(server().proxy_port);
  const std::size_t before = server().proxy_log().size();
  for (const std::string& value : {"localhost:" + port, "socks5://127.0.0.1:" + port}) {
    std::string error = error_of([&] {
      http::get(server().https_url() + "/body/10", {"", value}, options_for(server()));
    });
    EXPECT_NE(error.find("scheme"), std::string::npos) << value << ": " << error;
  }
  EXPECT_EQ(server().proxy_log().size(), before);
}

TEST_F(Client, ReachesTheReleaseHostOnlyThroughTheProxy) {
  const std::size_t before = server().proxy_log().size();
  http::Response response =
      http::get(server().release_url(), {"", server().proxy_url()}, options_for(server()));
  EXPECT_TRUE(same_body(read_all(response), pattern(10000)));
  auto log = server().proxy_log();
  ASSERT_EQ(log.size(), before + 1);
  EXPECT_EQ(log.back().method, "CONNECT");
  EXPECT_EQ(log.back().target, "git.orvik.example:443");
}

TEST_F(Client, SpeaksTlsToAnHttpsProxyAndVerifiesIt) {
  http::Response response =
      http::get(server().release_url(), {"", server().proxy_tls_url()}, options_for(server()));
  EXPECT_TRUE(same_body(read_all(response), pattern(10000)));
  EXPECT_EQ(server().proxy_log().back().target, "git.orvik.example:443");

  http::Options system_only;
  system_only.ca_bundle = "/etc/ssl/certs/ca-certificates.crt";
  const std::string error = error_of([&] {
    http::get(server().release_url(), {"", server().proxy_tls_url()}, system_only);
  });
  EXPECT_NE(error.find("certificate"), std::string::npos) << error;
}

TEST_F(Client, ProxyFailureIsAnError) {
  // The test proxy tunnels to nothing but its own servers.
  std::string error = error_of([&] {
    http::get("https://elsewhere.example/", {"", server().proxy_url()}, options_for(server()));
  });
  EXPECT_NE(error.find("502"), std::string::npos) << error;
}

TEST(ProxyEnvironment, NeverApplies) {
  ReleaseServer server;
  const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port());
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    setenv(name, dead.c_str(), 1);
  http::Response direct = http::get(server.https_url() + "/body/10", {}, options_for(server));
  EXPECT_TRUE(same_body(read_all(direct), pattern(10)));

  setenv("no_proxy", "*", 1);
  setenv("NO_PROXY", "*", 1);
  http::Response proxied =
      http::get(server.https_url() + "/body/10", {"", server.proxy_url()}, options_for(server));
  EXPECT_TRUE(same_body(read_all(proxied), pattern(10)));
  EXPECT_EQ(server.proxy_log().size(), 1u);
}

TEST(ProxyCredentials, SentAsBasicAndNeverShown) {
  ReleaseServer server({.proxy_credentials = "updater:pa%ss w0rd"});
  const std::string host = "127.0.0.1:" + std::to_string(server.proxy_auth_port);

  http::Response response = http::get(
      server.release_url(), {"", "http://updater:pa%25ss%20w0rd@" + host}, options_for(server));
  EXPECT_TRUE(same_body(read_all(response), pattern(10000)));
  auto log = server.proxy_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].authorization, "Basic dXBkYXRlcjpwYSVzcyB3MHJk");  // updater:pa%ss w0rd

  for (const std::string& value : {"http://updater:wrong-secret@" + host, host}) {
    std::string error = error_of([&] {
      http::get(server.release_url(), {"", value}, options_for(server));
    });
    EXPECT_NE(error.find("407"), std::string::npos) << error;
    EXPECT_EQ(error.find("wrong-secret"), std::string::npos) << error;
  }
}

// ---- time limits and cancelling ---------------------------------------------------------

TEST_F(Client, StallLimitEndsASilentServer) {
  http::Options options = options_for(server());
  options.stall_timeout = std::chrono::seconds(1);
  EXPECT_NE(
      error_of([&] { http::get(server().https_url() + "/stall", {}, options); }).find("Timeout"),
      std::string::npos);

  http::Response response = http::get(server().https_url() + "/stall-body", {}, options);
  std::string received;
  const std::string error = read_until_error(response, received);
  EXPECT_NE(error.find("Timeout"), std::string::npos) << error;
  EXPECT_TRUE(same_body(received, pattern(1000)));
}

TEST_F(Client, ConnectLimitEndsASilentHandshake) {
  http::Options options = options_for(server());
  options.connect_timeout = std::chrono::seconds(1);
  const std::string error =
      error_of([&] { http::get(server().silent_url("https") + "/", {}, options); });
  EXPECT_NE(error.find("timeout"), std::string::npos) << error;
}

TEST_F(Client, CancellingFromAnotherThreadEndsAStalledRequest) {
  std::atomic<bool> cancel{false};
  std::promise<void> waiting;
  std::atomic<bool> announced{false};
  http::Options options = options_for(server());
  options.cancelled = [&] {
    if (!announced.exchange(true)) waiting.set_value();
    return cancel.load();
  };
  auto request = std::async(std::launch::async, [&] {
    return error_of([&] { http::get(server().https_url() + "/stall", {}, options); });
  });
  waiting.get_future().wait();
  const auto cancelled_at = std::chrono::steady_clock::now();
  cancel = true;
  const std::string error = request.get();
  const auto took = std::chrono::steady_clock::now() - cancelled_at;
  EXPECT_NE(error.find("cancelled"), std::string::npos) << error;
  // Far below the stall limit of 60 seconds, which would otherwise end it.
  EXPECT_LT(took, std::chrono::seconds(10));
}

// ---- the release path, as the server's start options set it ------------------------------

TEST(ReleasePath, ServesTheGivenArchive) {
  test::TempDir dir;
  const std::string archive = pattern(100000) + "end";
  test::write_file(dir / "master.zip", archive);
  ReleaseServer server({.archive = (dir / "master.zip").string()});
  http::Response response =
      http::get(server.release_url(), {"", server.proxy_url()}, options_for(server));
  EXPECT_EQ(response.header("content-length"), std::to_string(archive.size()));
  EXPECT_TRUE(same_body(read_all(response), archive));
}

TEST(ReleasePath, ServesTheGivenScenario) {
  ReleaseServer server({.release_scenario = "no-length"});
  http::Response response =
      http::get(server.release_url(), {"", server.proxy_url()}, options_for(server));
  EXPECT_EQ(response.header("content-length"), std::nullopt);
  EXPECT_TRUE(same_body(read_all(response), pattern(3000)));
}

TEST(ReleasePath, SendsTheArchiveTheScenarioWay) {
  test::TempDir dir;
  const std::string archive = pattern(50000);
  test::write_file(dir / "master.zip", archive);
  {
    ReleaseServer server({.archive = (dir / "master.zip").string(), .release_scenario = "gzip"});
    http::Response response =
        http::get(server.release_url(), {"", server.proxy_url()}, options_for(server));
    EXPECT_EQ(response.header("content-encoding"), "gzip");
    EXPECT_TRUE(same_body(read_all(response), archive));
  }
  {
    ReleaseServer server(
        {.archive = (dir / "master.zip").string(), .release_scenario = "cut-short"});
    http::Response response =
        http::get(server.release_url(), {"", server.proxy_url()}, options_for(server));
    EXPECT_EQ(response.header("content-length"), "50000");
    std::string received;
    const std::string error = read_until_error(response, received);
    EXPECT_NE(error.find("remaining"), std::string::npos) << error;
    EXPECT_TRUE(same_body(received, archive.substr(0, 20000)));
  }
}

}  // namespace
