#pragma once
// The one HTTP client the whole program shares. Copies are cheap handles on
// one connection pool, so connections to a server are reused across callers.
//
//   auto http = HttpClient::create(HttpSettings{});
//   HttpRequest req{.method = "GET", .url = "https://host/x"};
//   req.headers.emplace_back("Accept", "application/json");
//   std::optional<HttpResponse> r = http->perform(req);     // none: no answer
//
// Calls block the calling thread (run them on the blocking pool) and are safe
// from any number of threads at once. Redirects are never followed, so a
// bearer token never travels to another address; only http and https are
// spoken; TLS peers are checked against the system trust store; proxies come
// from the usual environment variables, but never for the local machine (localhost,
// 127.0.0.0/8, ::1), whatever no_proxy says. Nothing is logged here; callers that
// log a failure's reason take it from send().
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/program_version.h"
#include "base/result.h"

namespace tarnel {

struct HttpSettings {
  std::string user_agent = kUserAgent;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{30'000};  // each request as a whole
  // A bigger body is not read to its end (HttpResponse::body_complete false).
  std::size_t max_response_bytes = 16 * 1024 * 1024;
  bool use_proxy = true;  // false: never a proxy (for local peers)
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent as is; set the Content-Type header too
};

struct HttpResponse {
  int status = 0;
  std::string body;
  // False when the body could not be read to its end (too large, cut off,
  // timed out after the status line).
  bool body_complete = true;
};

class HttpClient {
 public:
  // Quick: loads nothing. libcurl is loaded, and set up, by the first request of the
  // process; when that fails, every request fails with "the HTTP library could not be
  // loaded". Never none today; the optional leaves room for settings a client cannot take.
  static std::optional<HttpClient> create(HttpSettings settings = {});

  // Fails when no status line arrived: no connection, name resolution or TLS
  // failure, time-out, or a request that cannot be built (a bad address). The
  // error is libcurl's explanation, which names the host but never carries the
  // request's headers or body.
  Result<HttpResponse, std::string> send(const HttpRequest& request) const;
  // send() for callers that have no use for the reason.
  std::optional<HttpResponse> perform(const HttpRequest& request) const;

  const HttpSettings& settings() const;

  struct Impl;

 private:
  explicit HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarnel
