/*
 * Turns an ApiRequest into one HTTP exchange, or two after a 401, and the outcome into an
 * ApiResponse that holds either a value or an error. Both send_request overloads end in
 * perform_call, which takes all it needs as arguments and so works without the client object.
 */
#include "api/api_client.h"

#include <cstdio>

#include "api/base_url.h"

namespace tarnel {

ApiClient::ApiClient(const std::string& base_url, HttpClient http,
                     std::shared_ptr<AccessTokenSource> auth, Spawn spawn)
    : root_(api_root(base_url)),
      http_(std::move(http)),
      auth_(std::move(auth)),
      spawn_(std::move(spawn)) {}

namespace {

ApiResponse perform_call(const std::string& root, const HttpClient& http, AccessTokenSource& auth,
                         const ApiRequest& request) {
  HttpRequest http_request;
  http_request.method = request.method;
  http_request.url = root;
  http_request.url += request.path;
  if (!request.query.empty()) {
    http_request.url += '?';
    http_request.url += form_urlencode_pairs(request.query);
  }
  // Written once, before the loop, so a resend carries the same bytes.
  if (request.body) http_request.body = json::dump(*request.body);

  bool resent = false;
  // At most two passes: a first 401 drops the token and asks for another, a second one falls
  // through to the error return with status 401.
  for (;;) {
    AccessToken token = auth.access_token();
    // The status is 0 here even when this pass follows a 401, because the final attempt sent
    // nothing.
    if (!token) return {std::nullopt, RequestError::auth(token.error()), 0};
    std::string bearer = "Bearer ";
    bearer += *token;
    http_request.headers = {{"Accept", "application/json"}, {"Authorization", std::move(bearer)}};
    if (request.body) http_request.headers.emplace_back("Content-Type", "application/json");

    Result<HttpResponse, std::string> answer = http.send(http_request);
    // The token is not kept longer than the request needs it.
    http_request.headers.clear();
    if (!answer) {
      // The pilot sees the fixed sentence; the reason goes to the log (method and path only:
      // no query, no token).
      std::fprintf(stderr, "airline request %s %s got no answer: %s\n", request.method.c_str(),
                   request.path.c_str(), answer.error().c_str());
      return {std::nullopt, RequestError::network(answer.error()), 0};
    }
    const int status = answer->status;

    if (status == 401 && !resent) {
      resent = true;
      auth.drop_access_token();
      continue;
    }
    if (status >= 200 && status <= 299) {
      // A 200 whose body is incomplete or not JSON becomes an error that keeps the status 200.
      if (answer->body_complete) {
        if (auto value = json::try_parse(answer->body))
          return {std::move(*value), std::nullopt, status};
      }
      return {std::nullopt, RequestError::message(kUnexpectedResponseSentence, status), status};
    }
    std::optional<std::string> server_text;
    // Redirects are not followed, so a 302 ends here too. An incomplete body is not searched for
    // the server's text; the sentence for the status is used.
    if (answer->body_complete) server_text = read_api_error(answer->body);
    return {std::nullopt,
            RequestError::message(server_text ? std::move(*server_text) : api_error_message(status),
                                  status),
            status};
  }
}

}  // namespace

// Dereferences http_ and auth_ unchecked, so a subclass built with the protected default
// constructor must override this.
ApiResponse ApiClient::send_request(const ApiRequest& request) const {
  return perform_call(root_, *http_, *auth_, request);
}

void ApiClient::send_request(ApiRequest request, std::function<void(ApiResponse)> done) {
  // The job holds its own handles, so it does not depend on this object.
  auto job = [root = root_, http = *http_, auth = auth_, request = std::move(request),
              done = std::move(done)] { done(perform_call(root, http, *auth, request)); };
  if (spawn_) {
    spawn_(std::move(job));
  } else {
    job();
  }
}

}  // namespace tarnel
