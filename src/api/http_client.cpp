#include "api/http_client.h"

#include <array>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "api/curl_library.h"

namespace tarnel {

namespace {

struct CurlList {
  const curl::Library& lib;
  curl_slist* list = nullptr;
  ~CurlList() { lib.slist_free_all(list); }
  bool append(const std::string& line) {
    curl_slist* next = lib.slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

struct Sink {
  std::string* body;
  std::size_t limit;
  bool overflow = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (sink->body->size() + n > sink->limit) {
    sink->overflow = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  sink->body->append(data, n);
  return n;
}

// The hosts no proxy may carry a request to. The local machine is always among them: a proxy
// from the environment would otherwise see plain-http requests to a local server (a test
// server, a local base URL override) in clear text, bearer token and refresh token included.
// Setting the list replaces libcurl's own reading of no_proxy (or, when that is not set,
// NO_PROXY), so the user's entries are carried over, "*" (no proxy for any host) included.
std::string proxy_exceptions(bool use_proxy) {
  if (!use_proxy) return "*";
  const char* user = std::getenv("no_proxy");
  if (user == nullptr) user = std::getenv("NO_PROXY");
  std::string_view listed = user == nullptr ? std::string_view() : std::string_view(user);
  const size_t first = listed.find_first_not_of(" \t");
  if (first == std::string_view::npos) listed = {};
  else listed = listed.substr(first, listed.find_last_not_of(" \t") - first + 1);
  if (listed == "*") return "*";
  // 127.0.0.1 by name as well, for libcurl releases that compare addresses as text.
  std::string hosts = "localhost,127.0.0.1,127.0.0.0/8,::1";
  if (!listed.empty()) hosts.append(",").append(listed);
  return hosts;
}

}  // namespace

struct HttpClient::Impl {
  HttpSettings settings;
  // Made with the first request, once libcurl is loaded; null until then, or when it failed.
  const curl::Library* lib = nullptr;
  CURLSH* share = nullptr;
  std::once_flag share_made;
  // One lock per kind of shared data, as libcurl asks.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Impl() {
    if (share != nullptr) lib->share_cleanup(share);
  }

  // The connection pool every request of this client shares; null when libcurl cannot be
  // loaded or set up.
  CURLSH* shared() {
    std::call_once(share_made, [this] {
      const curl::Library* loaded = curl::library();
      if (loaded == nullptr) return;
      CURLSH* made = loaded->share_init();
      if (made == nullptr) return;
      const bool ok =
          loaded->share_setopt(made, CURLSHOPT_LOCKFUNC, &Impl::lock) == CURLSHE_OK &&
          loaded->share_setopt(made, CURLSHOPT_UNLOCKFUNC, &Impl::unlock) == CURLSHE_OK &&
          loaded->share_setopt(made, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
          loaded->share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
          loaded->share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
          loaded->share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
      if (!ok) {
        loaded->share_cleanup(made);
        return;
      }
      lib = loaded;
      share = made;
    });
    return share;
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[data].unlock();
  }
};

std::optional<HttpClient> HttpClient::create(HttpSettings settings) {
  auto impl = std::make_shared<Impl>();
  impl->settings = std::move(settings);
  return HttpClient(std::move(impl));
}

const HttpSettings& HttpClient::settings() const {
  return impl_->settings;
}

std::optional<HttpResponse> HttpClient::perform(const HttpRequest& request) const {
  Result<HttpResponse, std::string> r = send(request);
  if (!r) return std::nullopt;
  return std::move(r).value();
}

Result<HttpResponse, std::string> HttpClient::send(const HttpRequest& request) const {
  const HttpSettings& s = impl_->settings;
  CURLSH* share = impl_->shared();
  if (share == nullptr) return fail(std::string("the HTTP library could not be loaded"));
  const curl::Library& lib = *impl_->lib;
  std::unique_ptr<CURL, decltype(lib.easy_cleanup)> easy(lib.easy_init(), lib.easy_cleanup);
  if (!easy) return fail(std::string("the HTTP library could not start a transfer"));
  CURL* h = easy.get();

  CurlList headers{lib};
  for (const auto& [name, value] : request.headers) {
    if (!headers.append(name + ": " + value)) return fail(std::string("out of memory"));
  }
  // No "Expect: 100-continue" round trip before bodies.
  if (!headers.append("Expect:")) return fail(std::string("out of memory"));
  std::array<char, CURL_ERROR_SIZE> error_text{};

  HttpResponse response;
  Sink sink{&response.body, s.max_response_bytes};

  bool ok = lib.easy_setopt(h, CURLOPT_SHARE, share) == CURLE_OK &&
            lib.easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
            lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            lib.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            lib.easy_setopt(h, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_2TLS}) == CURLE_OK &&
            lib.easy_setopt(h, CURLOPT_USERAGENT, s.user_agent.c_str()) == CURLE_OK &&
            lib.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                            static_cast<long>(s.connect_timeout.count())) == CURLE_OK &&
            lib.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(s.request_timeout.count())) ==
                CURLE_OK &&
            lib.easy_setopt(h, CURLOPT_HTTPHEADER, headers.list) == CURLE_OK &&
            lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body) == CURLE_OK &&
            lib.easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
            lib.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK;
  const std::string no_proxy = proxy_exceptions(s.use_proxy);
  if (ok) ok = lib.easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str()) == CURLE_OK;
  if (ok && request.body) {
    ok = lib.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size())) == CURLE_OK &&
         lib.easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data()) == CURLE_OK;
  } else if (ok && request.method == "POST") {
    ok = lib.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0}) == CURLE_OK &&
         lib.easy_setopt(h, CURLOPT_POSTFIELDS, "") == CURLE_OK;
  }
  if (ok && request.method != "GET" && request.method != "POST") {
    ok = lib.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
  } else if (ok && request.method == "GET" && request.body) {
    ok = lib.easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET") == CURLE_OK;
  }
  if (ok) ok = lib.easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data()) == CURLE_OK;
  if (!ok) return fail("the request could not be set up for " + request.method);

  const CURLcode rc = lib.easy_perform(h);
  long status = 0;
  lib.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status <= 0) {
    // No status line: libcurl's own words, or the name of its result code.
    std::string why = error_text[0] != '\0' ? error_text.data() : lib.easy_strerror(rc);
    return fail(std::move(why));
  }
  response.status = static_cast<int>(status);
  response.body_complete = rc == CURLE_OK && !sink.overflow;
  if (!response.body_complete) response.body.clear();
  return response;
}

}  // namespace tarnel
