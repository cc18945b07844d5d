#pragma once

// A small blocking HTTP client over libcurl, shaped for one streamed download: one call
// sends the GET and returns with the final response's headers, the body is then pulled
// piece by piece. No Qt here; every failure is an http::Error.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "http/proxies.h"

namespace http {

// Every failure of this layer: name resolution, connect, proxy, TLS, redirects, reading,
// time limits and cancelling. The text never carries a proxy password.
class Error : public std::runtime_error {
 public:
  using runtime_error::runtime_error;
};

// The time limits of a request, kept in one place so that tests can shorten them.
inline constexpr std::chrono::seconds default_connect_timeout{30};
inline constexpr std::chrono::seconds default_stall_timeout{60};

// Redirects followed in a row; one more is an error.
inline constexpr int max_redirects = 30;

struct Options {
  std::string ca_bundle;  // path of the one CA bundle file to trust
  std::chrono::seconds connect_timeout{default_connect_timeout};
  std::chrono::seconds stall_timeout{default_stall_timeout};  // no byte received for this long
  std::function<bool()> cancelled;  // polled at least every 100 ms while waiting; true aborts
};

class Response {
 public:
  class Impl;
  explicit Response(std::unique_ptr<Impl> impl);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response();

  long status() const;

  // Value of the header `name` (surrounding blanks removed), looked up without regard to
  // case; nullopt when absent. A content-length that the response carries twice throws Error.
  std::optional<std::string> header(std::string_view name) const;

  // Reads the next piece of the decoded body into buffer (at most buffer.size() bytes, never
  // 0 before the end); returns 0 at the end of the body. Throws Error on failure, including a
  // body that ends before the announced length or a content-length carried twice.
  std::size_t read(std::span<char> buffer);

 private:
  std::unique_ptr<Impl> impl_;
};

// Sends one GET of `url` with the proxy for each hop's scheme, follows up to 30 redirects,
// and returns once the status line and headers of the final response have arrived.
// Error statuses are ordinary responses; every failure throws Error.
Response get(const std::string& url, const Proxies& proxies, const Options& options);

// The proxy URL that libcurl is given for a configured proxy value: "" for a direct
// connection, "http://" put in front of a value without a scheme. Throws Error for a scheme
// other than http or https, or for a value with no host.
std::string proxy_url(const std::string& value);

}  // namespace http
