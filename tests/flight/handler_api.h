/*
 * Answers API requests in tests without a network: both forms of send_request store the request
 * under the mutex, then return what the test's handler gives. The callback form calls done before
 * it returns, so tests need not wait. Tests read the requests back as a copy through taken.
 */
#pragma once
// An API client that answers each request through a handler and records what was asked.
#include <functional>
#include <mutex>
#include <vector>

#include "api/api_client.h"

namespace tarnel::test {

class HandlerApi final : public ApiClient {
 public:
  using Handler = std::function<ApiResponse(const ApiRequest&)>;
  using ApiClient::send_request;
  ApiResponse send_request(const ApiRequest& request) const override {
    Handler h;
    {
      std::lock_guard lock(mu);
      requests.push_back(request);
      // The handler is copied under the lock but called after its release, so a handler may itself
      // call taken without a deadlock.
      h = handler;
    }
    return h(request);
  }
  void send_request(ApiRequest request, std::function<void(ApiResponse)> done) override {
    done(send_request(request));
  }
  std::vector<ApiRequest> taken() const {
    std::lock_guard lock(mu);
    return requests;
  }
  mutable std::mutex mu;
  mutable std::vector<ApiRequest> requests;
  Handler handler;
};

inline ApiResponse reply(int status, const std::string& body) {
  if (status >= 200 && status <= 299) return {json::parse(body), std::nullopt, status};
  return {std::nullopt, RequestError::message(api_error_message(status), status), status};
}
inline ApiResponse unreachable() {
  return {std::nullopt, RequestError::network("refused"), 0};
}

}  // namespace tarnel::test
