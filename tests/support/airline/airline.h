// A stand-in for the airline server on 127.0.0.1: the OAuth authorise and
// token endpoints, and the API root {base}/api/acars/v1 behind a bearer check.
//
//   tarnel::standin::StandinAirline airline;
//   airline.api_route("GET", "/me", Reply::json(200, R"({"id":"7"})"));   // bearer checked
//   airline.start();
//   // client base URL: airline.base_url()
//   std::string rt = airline.issue_refresh_token();   // seed a signed-in pilot
//
// Authorise (GET /api/auth/oauth2/authorize) checks the eight query pairs and
// answers 302 to "tarnel-acars://auth/callback?code=..&state=.." (or, when
// set, an error callback). The token endpoint (POST /api/auth/oauth2/token)
// takes the authorization_code grant, checking the PKCE S256 verifier against
// the challenge, redirect_uri, client_id and resource, and the refresh_token
// grant, rotating the refresh token when asked. Failures are answered 400
// {"error":"invalid_grant"}. Scripted answers (5xx, HTML) go through the
// routes' queues: airline.token_route().fail_once(Reply::html(400, "<p>")).
//
// A request to the API root without a valid access token is answered 401
// with an empty body. Later endpoints are added with api_route.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/server.h"

namespace tarnel::standin {

class StandinAirline {
 public:
  explicit StandinAirline(ServerOptions options = {});
  ~StandinAirline();
  StandinAirline(const StandinAirline&) = delete;
  StandinAirline& operator=(const StandinAirline&) = delete;

  std::uint16_t start();
  void stop();
  Server& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }  // http://127.0.0.1:PORT
  std::string api_root() const { return base_url() + "/api/acars/v1"; }

  // --- The API root ---
  // METHOD {api_root}{path}; the handler (or reply) only sees requests with a
  // valid access token. Patterns as in Server::route.
  Route api_route(std::string method, std::string path, Handler handler);
  Route api_route(std::string method, std::string path, Reply reply);
  // Built in: any method on "/echo" answers 200
  // {"method":..,"query":[[name,value],..],"body":text or null,"contentType":text or null}.

  // --- Tokens ---
  // The expires_in value of issued access tokens, as JSON text ("3600",
  // "null", "18446744073709551615"); none leaves the key out. Default "3600".
  void set_expires_in(std::optional<std::string> json_text);
  // Refresh grants answer a new refresh token and retire the old one.
  void set_rotate_refresh_tokens(bool on);
  // Code exchanges answer without a refresh token.
  void set_omit_refresh_token_on_code(bool on);
  // Token replies wait this long (to let concurrent callers pile up).
  void set_token_delay(std::chrono::milliseconds delay);
  // The next authorise answers an error callback instead of a code.
  void set_authorize_error(std::string error, std::optional<std::string> description = {});

  // A refresh token the server accepts, as if a sign-in had happened.
  std::string issue_refresh_token();
  // Tokens of a named pilot: the access tokens a refresh gives carry the same pilot, so
  // several stations can be signed in at once, each as itself.
  std::string issue_refresh_token_for(const std::string& pilot);
  std::string issue_access_token_for(const std::string& pilot);
  // The pilot of a request's bearer token, none for a token issued without one.
  std::optional<std::string> pilot_of(const Request& request) const;
  bool refresh_token_valid(std::string_view token) const;
  void revoke_refresh_tokens();
  bool access_token_valid(std::string_view token) const;
  // Every access token issued so far stops working (the API answers 401).
  void revoke_access_tokens();
  std::vector<std::string> issued_access_tokens() const;

  std::size_t code_grants() const;     // successful code exchanges
  std::size_t refresh_grants() const;  // successful refreshes
  std::size_t failed_grants() const;   // token requests answered invalid_grant or 400

  Route authorize_route() const { return authorize_; }
  Route token_route() const { return token_; }

  struct State;

 private:
  Server server_;
  std::shared_ptr<State> state_;
  Route authorize_;
  Route token_;
};

}  // namespace tarnel::standin
