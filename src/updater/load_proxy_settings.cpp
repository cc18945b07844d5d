#include "updater/load_proxy_settings.h"

#include "ini/ini_reader.h"

namespace updater {

http::Proxies load_proxy_settings(const std::string& path) {
  const ini::Config config = ini::read_file(path);
  http::Proxies proxies;
  // http first: when both are missing, the error names http.
  proxies.http = config.get("PROXY", "http");
  proxies.https = config.get("PROXY", "https");
  return proxies;
}

}  // namespace updater
