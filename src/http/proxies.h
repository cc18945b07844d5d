#pragma once

#include <string>

namespace http {

// Proxy URL by the scheme of the request it serves. An empty value means a direct
// connection for that scheme; the environment's proxy settings never apply.
struct Proxies {
  std::string http;
  std::string https;

  friend bool operator==(const Proxies&, const Proxies&) = default;
};

}  // namespace http
