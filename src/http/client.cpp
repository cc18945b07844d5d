#include "http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

namespace http {
namespace {

using Clock = std::chrono::steady_clock;

// How long one wait for the network lasts before cancelling and the stall limit are looked at.
constexpr int poll_interval_ms = 50;

// Decoded bytes held for the reader; beyond this the transfer pauses until they are read, so
// that memory stays flat however fast the server sends.
constexpr std::size_t pending_limit = 256 * 1024;

void init_curl() {
  // A function-local static makes the one global initialisation thread-safe.
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) throw Error(curl_easy_strerror(initialised));
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct UrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

Url new_url() {
  Url url(curl_url());
  if (!url) throw Error("Out of memory");
  return url;
}

// A part of a parsed URL, or "" when the URL lacks it.
std::string url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return {};
  CurlString text(raw);
  return text.get();
}

// The scheme of an absolute URL in lower case; throws unless it is http or https.
std::string request_scheme(const std::string& url) {
  Url parsed = new_url();
  CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) throw Error(std::string("URL rejected: ") + curl_url_strerror(rc));
  std::string scheme = lower(url_part(parsed.get(), CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https")
    throw Error("Unsupported protocol: only http and https URLs are fetched");
  return scheme;
}

// `location` resolved against `base`, as libcurl itself reads a Location value.
std::string resolve(const std::string& base, const std::string& location) {
  Url parsed = new_url();
  CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, base.c_str(), 0);
  if (rc == CURLUE_OK)
    rc = curl_url_set(parsed.get(), CURLUPART_URL, location.c_str(),
                      CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE);
  if (rc != CURLUE_OK)
    throw Error(std::string("Redirect location rejected: ") + curl_url_strerror(rc));
  std::string url = url_part(parsed.get(), CURLUPART_URL);
  std::string scheme = lower(url_part(parsed.get(), CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https")
    throw Error("Unsupported protocol: a redirect may lead only to an http or https URL");
  return url;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The texts of a proxy URL that must never show in an error text.
std::vector<std::string> secrets_of(const std::string& proxy) {
  std::vector<std::string> secrets;
  if (proxy.empty()) return secrets;
  Url parsed = new_url();
  if (curl_url_set(parsed.get(), CURLUPART_URL, proxy.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK)
    return secrets;
  for (unsigned int flags : {0u, static_cast<unsigned int>(CURLU_URLDECODE)}) {
    std::string user = url_part(parsed.get(), CURLUPART_USER, flags);
    std::string password = url_part(parsed.get(), CURLUPART_PASSWORD, flags);
    if (!password.empty()) {
      secrets.push_back(user + ":" + password);
      // Short passwords would blank out ordinary words of the text.
      if (password.size() >= 4) secrets.push_back(password);
    }
  }
  return secrets;
}

std::string without_secrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

// One request of a redirect chain, from sending the GET to the end of its body.
class Transfer {
 public:
  Transfer(CURLM* multi, const std::string& url, const std::string& proxy, const Options& options)
      : multi_(multi),
        easy_(curl_easy_init()),
        stall_timeout_(options.stall_timeout),
        cancelled_(options.cancelled),
        secrets_(secrets_of(proxy)) {
    if (!easy_) throw Error("Out of memory");
    error_buffer_[0] = '\0';
    CURL* h = easy_.get();
    bool ok = true;
    const auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer_));
    // An empty proxy switches off the environment's proxies; an empty exception list keeps
    // no_proxy from the environment out as well.
    set(curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str()));
    set(curl_easy_setopt(h, CURLOPT_NOPROXY, ""));
    set(curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC)));
    set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    // Trust the one bundle and nothing of the system's.
    set(curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_bundle.c_str()));
    set(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
    set(curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, options.ca_bundle.c_str()));
    set(curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L));
    // "" announces every encoding this libcurl decodes.
    set(curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""));
    // One GET needs no multiplexing, and HTTP/1.1 bounds the body the same way on every server.
    set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    // get() follows redirects itself, so that each hop takes the proxy of its own scheme.
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(
        h, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(std::chrono::milliseconds(options.connect_timeout).count())));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header));
    set(curl_easy_setopt(h, CURLOPT_HEADERDATA, this));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, this));
    set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress));
    set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, this));
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    if (!ok) throw Error("libcurl lacks an option this client needs");
    CURLMcode mc = curl_multi_add_handle(multi_, h);
    if (mc != CURLM_OK) throw Error(curl_multi_strerror(mc));
    last_activity_ = Clock::now();
  }

  ~Transfer() { curl_multi_remove_handle(multi_, easy_.get()); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Runs the request until the final response's headers are in; throws on failure.
  void wait_for_headers() {
    wait_until([this] { return headers_done_ || finished_; });
    if (!headers_done_) throw Error(failure_text());
  }

  std::size_t read(std::span<char> buffer) {
    if (buffer.empty()) return 0;
    // Pieces already received are handed out without driving the transfer again: the
    // caller asks for small pieces, and the transfer moves far larger ones.
    if (pending_offset_ < pending_.size()) {
      if (cancelled_ && cancelled_()) throw Error("Request cancelled");
    } else {
      wait_until([this] { return pending_offset_ < pending_.size() || finished_; });
    }
    if (pending_offset_ < pending_.size()) {
      std::size_t n = std::min(buffer.size(), pending_.size() - pending_offset_);
      std::memcpy(buffer.data(), pending_.data() + pending_offset_, n);
      pending_offset_ += n;
      if (pending_offset_ == pending_.size()) {
        pending_.clear();
        pending_offset_ = 0;
        if (paused_) {
          paused_ = false;
          // Unpausing may hand over the held data at once, through on_body.
          CURLcode rc = curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
          if (rc != CURLE_OK) throw Error(curl_easy_strerror(rc));
        }
      }
      return n;
    }
    if (result_ != CURLE_OK) throw Error(failure_text());
    return 0;
  }

  long status() const { return status_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

 private:
  template <typename Done>
  void wait_until(Done done) {
    // A caller that took its time between two reads is no stalled server.
    const Clock::time_point wait_started = Clock::now();
    for (;;) {
      if (cancelled_ && cancelled_()) throw Error("Request cancelled");
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi_, &running);
      if (mc != CURLM_OK) throw Error(curl_multi_strerror(mc));
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get()) {
          finished_ = true;
          result_ = message->data.result;
        }
      }
      if (done()) return;
      if (Clock::now() - std::max(last_activity_, wait_started) >= stall_timeout_)
        throw Error(without_secrets(std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
                                        ": no data received for " +
                                        std::to_string(stall_timeout_.count()) + " seconds",
                                    secrets_));
      mc = curl_multi_poll(multi_, nullptr, 0, poll_interval_ms, nullptr);
      if (mc != CURLM_OK) throw Error(curl_multi_strerror(mc));
    }
  }

  std::string failure_text() const {
    std::string text = error_buffer_[0] != '\0' ? std::string(error_buffer_)
                                                : std::string(curl_easy_strerror(result_));
    return without_secrets(std::move(text), secrets_);
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    transfer.last_activity_ = Clock::now();
    // Trailers of a chunked body come this way too; they are no headers of the response.
    if (transfer.headers_done_) return length;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      transfer.headers_.clear();
      return length;
    }
    if (trim(line).empty()) {
      long status = 0;
      curl_easy_getinfo(transfer.easy_.get(), CURLINFO_RESPONSE_CODE, &status);
      if (status >= 200) {
        transfer.status_ = status;
        transfer.headers_done_ = true;
      }
      return length;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !transfer.headers_.empty()) {
      std::string& value = transfer.headers_.back().second;
      value += ' ';
      value += trim(line);
      return length;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos)
      transfer.headers_.emplace_back(std::string(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
    return length;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    transfer.last_activity_ = Clock::now();
    if (transfer.pending_.size() - transfer.pending_offset_ >= pending_limit) {
      // libcurl keeps this piece and offers it again once the transfer is unpaused.
      transfer.paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    transfer.pending_.insert(transfer.pending_.end(), data, data + length);
    return length;
  }

  static int on_progress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    // Bytes that arrive but decode to nothing yet still show the server is alive.
    auto& transfer = *static_cast<Transfer*>(self);
    if (received != transfer.last_received_) {
      transfer.last_received_ = received;
      transfer.last_activity_ = Clock::now();
    }
    return 0;
  }

  CURLM* multi_;
  Easy easy_;
  std::chrono::seconds stall_timeout_;
  std::function<bool()> cancelled_;
  std::vector<std::string> secrets_;
  char error_buffer_[CURL_ERROR_SIZE];
  Clock::time_point last_activity_;
  curl_off_t last_received_ = 0;
  bool headers_done_ = false;
  bool finished_ = false;
  bool paused_ = false;
  CURLcode result_ = CURLE_OK;
  long status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::vector<char> pending_;
  std::size_t pending_offset_ = 0;
};

}  // namespace

class Response::Impl {
 public:
  explicit Impl(Multi multi) : multi_(std::move(multi)) {}

  Multi multi_;  // declared first so that it outlives the transfer on it
  std::unique_ptr<Transfer> transfer_;

  // Every value of the header `name`.
  std::vector<const std::string*> values(std::string_view name) const {
    std::vector<const std::string*> found;
    for (const auto& [key, value] : transfer_->headers())
      if (equal_ignoring_case(key, name)) found.push_back(&value);
    return found;
  }

  void refuse_repeated_length() const {
    if (values("content-length").size() > 1)
      throw Error("The response carries the content-length header more than once");
  }
};

Response::Response(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

long Response::status() const { return impl_->transfer_->status(); }

std::optional<std::string> Response::header(std::string_view name) const {
  if (equal_ignoring_case(name, "content-length")) impl_->refuse_repeated_length();
  auto found = impl_->values(name);
  if (found.empty()) return std::nullopt;
  return *found.front();
}

std::size_t Response::read(std::span<char> buffer) {
  impl_->refuse_repeated_length();
  return impl_->transfer_->read(buffer);
}

std::string proxy_url(const std::string& value) {
  if (value.empty()) return {};
  std::size_t end = 0;
  if (std::isalpha(static_cast<unsigned char>(value[0]))) {
    end = 1;
    while (end < value.size() && (std::isalnum(static_cast<unsigned char>(value[end])) ||
                                  value[end] == '+' || value[end] == '-'))
      ++end;
  }
  const bool has_scheme = end > 0 && end < value.size() && value[end] == ':';
  // The scheme is not quoted in the texts below: in "user:password@host" it is the user name.
  if (has_scheme) {
    std::string scheme = lower(value.substr(0, end));
    if (scheme != "http" && scheme != "https")
      throw Error("Unsupported proxy scheme: a proxy URL must use http or https");
  }
  std::string url = has_scheme || value[0] == '/' ? value : "http://" + value;
  Url parsed = new_url();
  CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc == CURLUE_NO_HOST || (rc == CURLUE_OK && url_part(parsed.get(), CURLUPART_HOST).empty()))
    throw Error("Unusable proxy URL: it names no host");
  if (rc != CURLUE_OK) throw Error(std::string("Unusable proxy URL: ") + curl_url_strerror(rc));
  return url;
}

Response get(const std::string& url, const Proxies& proxies, const Options& options) {
  init_curl();
  Multi multi(curl_multi_init());
  if (!multi) throw Error("Out of memory");
  auto impl = std::make_unique<Response::Impl>(std::move(multi));
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    const std::string scheme = request_scheme(current);
    const std::string proxy = proxy_url(scheme == "https" ? proxies.https : proxies.http);
    impl->transfer_.reset();
    impl->transfer_ = std::make_unique<Transfer>(impl->multi_.get(), current, proxy, options);
    impl->transfer_->wait_for_headers();
    auto location = impl->values("location");
    if (!is_redirect(impl->transfer_->status()) || location.empty()) break;
    if (redirects == max_redirects)
      throw Error(std::string(curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS)) + " (" +
                  std::to_string(max_redirects) + ")");
    current = resolve(current, *location.front());
  }
  return Response(std::move(impl));
}

}  // namespace http
