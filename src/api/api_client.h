#pragma once
// The airline API client: every call under the API root {base}/api/acars/v1
// goes through send_request, which adds the pilot's access token, sends once
// more after a first 401, reads the answer and turns every failure into a
// RequestError.
//
//   ApiResponse r = api.send_request({"GET", "/bids", {}, std::nullopt});
//   ApiResult<std::vector<BidItem>> bids = decode_response<std::vector<BidItem>>(std::move(r));
//   if (!bids) show(format_request_error(bids.error()));
//
// Identifiers put into a path go through encode_path_segment (base/path_segment.h).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "api/http_client.h"
#include "api/request_error.h"
#include "api/token_source.h"
#include "base/form.h"
#include "base/json.h"
#include "base/json_reader.h"
#include "base/result.h"

namespace tarnel {

struct ApiRequest {
  std::string method;               // "GET" or "POST"
  std::string path;                 // begins with "/"; appended to the API root as it stands
  FormPairs query;                  // form-encoded in this order
  std::optional<json::Value> body;  // written as JSON
};

struct ApiResponse {
  std::optional<json::Value> value;   // the body of a 2xx answer
  std::optional<RequestError> error;  // otherwise
  int status = 0;                     // the final HTTP status, 0 when none came
};

class ApiClient {
 public:
  // Runs a job that blocks (the call) off the calling thread: on the blocking pool, never on
  // a worker of the asynchronous runtime.
  using Spawn = std::function<void(std::function<void()>)>;

  ApiClient(const std::string& base_url, HttpClient http, std::shared_ptr<AccessTokenSource> auth,
            Spawn spawn = {});
  virtual ~ApiClient() = default;

  const std::string& root() const { return root_; }
  const HttpClient& http() const { return *http_; }

  // Blocks the calling thread for up to the request time-out: call it on the blocking pool.
  virtual ApiResponse send_request(const ApiRequest& request) const;

  // Runs the call with the spawner given at construction (inline without one)
  // and calls `done` exactly once, from that thread.
  virtual void send_request(ApiRequest request, std::function<void(ApiResponse)> done);

 protected:
  ApiClient() = default;  // for stand-ins in tests

 private:
  std::string root_;
  std::optional<HttpClient> http_;
  std::shared_ptr<AccessTokenSource> auth_;
  Spawn spawn_;
};

// A decoded answer, or the failed call's RequestError.
template <class T>
using ApiResult = Result<T, RequestError>;

// Reads a 2xx answer as T (a record, a list of records, or json::Value); an
// answer that does not fit is "Unexpected response from Tarnel Airlines."
// with the answer's status.
template <class T>
ApiResult<T> decode_response(ApiResponse response) {
  if (response.error) return fail(std::move(*response.error));
  try {
    return json::read<T>(*response.value);
  } catch (const json::Error&) {
    return fail(RequestError::message(kUnexpectedResponseSentence, response.status));
  }
}

}  // namespace tarnel
