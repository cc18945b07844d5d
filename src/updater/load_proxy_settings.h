#pragma once

#include <string>

#include "http/proxies.h"

namespace updater {

// Reads section PROXY of the INI file at `path` (the application's config.ini) and returns
// its keys http and https; fails with the reader's error (ini::Error or a subclass).
http::Proxies load_proxy_settings(const std::string& path = "./../config.ini");

}  // namespace updater
