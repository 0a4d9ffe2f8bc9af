/*
 * Runs an OAuth sign-in and a bearer-checked API inside the test process, with all codes, tokens
 * and switches in one State guarded by a mutex. The authorise handler stores a code together with
 * its challenge, the token handler trades that code or a refresh token for new tokens, and the API
 * routes look up the presented access token in the same State. Setters change switches that later
 * replies read. Tokens stay good until they are revoked or rotated out: expires_in is only
 * reported and nothing here enforces it.
 */
#include "airline/airline.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "base/base64.h"
#include "base/form.h"
#include "base/json.h"
#include "base/secure_random.h"
#include "base/sha256.h"

namespace tarnel::standin {

namespace {

constexpr const char* kClientId = "tarnel-acars";
constexpr const char* kRedirectUri = "tarnel-acars://auth/callback";

// Answers with status 400 and a body such as {"error":"invalid_grant"}.
Reply oauth_error(std::string error) {
  json::Value body = json::Value::object();
  body["error"] = std::move(error);
  return Reply::json(400, json::dump(body));
}

// Twelve bytes make exactly 16 base64url characters, so there is no padding.
std::string random_text() {
  return base64url_encode(secure_random_bytes(12));
}

}  // namespace

// Methods whose names end in _locked expect the caller to hold mu. The mutex is not recursive, so
// they must not lock it again; authorize, token and authorised take it themselves and must be
// called without it.
struct StandinAirline::State {
  mutable std::mutex mu;
  // Not owned. The route handlers keep State alive, so it must not be used after the server it
  // points to is gone.
  const Server* server = nullptr;
  // Worked out at each call, because the base URL contains the port the server listens on.
  std::string resource() const { return server->base_url() + "/api/acars"; }

  struct Code {
    std::string challenge;
    std::string redirect_uri;
    std::string client_id;
    std::string resource;
  };
  std::map<std::string, Code> codes;
  // The transparent comparator lets a string_view be looked up without building a string.
  std::set<std::string, std::less<>> refresh_tokens;
  std::set<std::string, std::less<>> access_tokens;
  // The pilot each token was issued for, handed on to the tokens a refresh gives.
  std::map<std::string, std::string, std::less<>> pilot_of_token;
  // Kept in order of issue; revoking a token does not remove it from here.
  std::vector<std::string> issued;

  std::optional<std::string> expires_in = "3600";
  bool rotate = false;
  bool omit_refresh_on_code = false;
  std::chrono::milliseconds token_delay{0};
  // The outer optional says whether an error is waiting, the inner one whether it has a
  // description.
  std::optional<std::pair<std::string, std::optional<std::string>>> authorize_error;

  std::size_t code_grants = 0;
  std::size_t refresh_grants = 0;
  std::size_t failed_grants = 0;
  // One counter for codes and both kinds of token. A first sign-in gives code-1, at-2 and rt-3,
  // each followed by random text.
  std::uint64_t serial = 0;

  std::string new_access_token_locked() {
    std::string token = "at-" + std::to_string(++serial) + "-" + random_text();
    access_tokens.insert(token);
    issued.push_back(token);
    return token;
  }
  std::string new_refresh_token_locked() {
    std::string token = "rt-" + std::to_string(++serial) + "-" + random_text();
    refresh_tokens.insert(token);
    return token;
  }

  // The token reply as text, so expires_in can be any JSON the test wants.
  Reply token_reply_locked(const std::string& access, const std::optional<std::string>& refresh) {
    std::string body =
        "{\"access_token\":" + json::dump(json::Value(access)) + ",\"token_type\":\"Bearer\"";
    if (refresh) body += ",\"refresh_token\":" + json::dump(json::Value(*refresh));
    // Pasted in without quoting or checking, so a test can send null or an oversized number, and
    // malformed text makes the whole reply malformed.
    if (expires_in) body += ",\"expires_in\":" + *expires_in;
    body += "}";
    return std::move(Reply::json(200, std::move(body))).with_delay(token_delay);
  }

  Reply authorize(const Request& r) {
    // A missing parameter reads as empty and so fails the same checks as a wrong one.
    auto q = [&](const char* name) { return r.query_value(name).value_or(""); };
    std::lock_guard lock(mu);
    // A SHA-256 digest of 32 bytes is 43 characters in unpadded base64url, hence the length check.
    // A request that fails gets a plain 400 with no redirect, and leaves a waiting scripted error
    // in place.
    if (q("response_type") != "code" || q("client_id") != kClientId ||
        q("redirect_uri") != kRedirectUri || q("code_challenge_method") != "S256" ||
        q("code_challenge").size() != 43 || q("state").empty() || q("resource") != resource() ||
        q("scope") != "openid profile offline_access acars") {
      return Reply::text(400, "bad authorise request");
    }
    FormPairs back;
    if (authorize_error) {
      back.emplace_back("error", authorize_error->first);
      if (authorize_error->second) back.emplace_back("error_description", *authorize_error->second);
      // Serves once; the authorise request after this one gets a code again.
      authorize_error.reset();
    } else {
      std::string code = "code-" + std::to_string(++serial) + "-" + random_text();
      codes[code] = Code{q("code_challenge"), q("redirect_uri"), q("client_id"), q("resource")};
      back.emplace_back("code", code);
    }
    // Sent back with a code and with an error alike, so the client can match either callback to
    // its request.
    back.emplace_back("state", q("state"));
    return Reply::empty(302).with_header(
        "Location", std::string(kRedirectUri) + "?" + form_urlencode_pairs(back));
  }

  Reply token(const Request& r) {
    std::map<std::string, std::string, std::less<>> f;
    // The first of several fields with the same name wins: a=1&a=2 reads as 1.
    for (auto& [name, value] : form_urldecode_pairs(r.body)) f.emplace(name, value);
    auto field = [&](const char* name) {
      auto it = f.find(name);
      return it == f.end() ? std::string() : it->second;
    };
    std::lock_guard lock(mu);
    // Each refusal in this method goes through here, so the failure count is raised while mu is
    // held.
    auto fail = [&](const char* error) {
      ++failed_grants;
      return std::move(oauth_error(error)).with_delay(token_delay);
    };
    const std::string grant = field("grant_type");
    // Compared as a whole, so a content type with a charset added is refused.
    if (r.header("content-type").value_or("") != "application/x-www-form-urlencoded")
      return fail("invalid_request");
    // Applies to both grants and comes before the code lookup, so a wrong client or resource does
    // not use up the code.
    if (field("client_id") != kClientId || field("resource") != resource())
      return fail("invalid_grant");

    if (grant == "authorization_code") {
      auto it = codes.find(field("code"));
      if (it == codes.end()) return fail("invalid_grant");
      // Copied out first, because erasing the entry invalidates the iterator.
      Code code = it->second;
      codes.erase(it);  // a code serves once, right or wrong
      const std::string verifier = field("code_verifier");
      // Proves that the caller holds the verifier: its SHA-256 in base64url must equal the
      // challenge stored at authorise. By now the code is already spent, so a failed try needs a
      // new sign-in.
      if (verifier.size() < 43 || base64url_encode(sha256(verifier)) != code.challenge ||
          field("redirect_uri") != code.redirect_uri) {
        return fail("invalid_grant");
      }
      ++code_grants;
      std::string access = new_access_token_locked();
      std::optional<std::string> refresh;
      // Tokens from a code exchange have no pilot attached, so pilot_of finds none for them.
      if (!omit_refresh_on_code) refresh = new_refresh_token_locked();
      return token_reply_locked(access, refresh);
    }
    if (grant == "refresh_token") {
      auto it = refresh_tokens.find(field("refresh_token"));
      if (it == refresh_tokens.end()) return fail("invalid_grant");
      ++refresh_grants;
      // Read before rotation, since erasing the old token ends the use of the iterator.
      std::optional<std::string> pilot;
      if (auto p = pilot_of_token.find(*it); p != pilot_of_token.end()) pilot = p->second;
      std::optional<std::string> refresh;
      // Without rotation the reply has no refresh_token key and the old token goes on working.
      if (rotate) {
        refresh_tokens.erase(it);
        refresh = new_refresh_token_locked();
        if (pilot) pilot_of_token[*refresh] = *pilot;
      }
      std::string access = new_access_token_locked();
      if (pilot) pilot_of_token[access] = *pilot;
      return token_reply_locked(access, refresh);
    }
    return fail("unsupported_grant_type");
  }

  // The prefix is matched with its exact case, and its 7 characters are cut off to leave the
  // token. The header stays in a local variable because the view points into it.
  bool authorised(const Request& r) const {
    std::optional<std::string> header = r.header("authorization");
    if (!header || !header->starts_with("Bearer ")) return false;
    std::lock_guard lock(mu);
    return access_tokens.contains(std::string_view(*header).substr(7));
  }
};

StandinAirline::StandinAirline(ServerOptions options)
    : server_(options), state_(std::make_shared<State>()) {
  state_->server = &server_;
  // Handlers hold a shared pointer to State rather than this object.
  auto state = state_;
  authorize_ = server_.route("GET", "/api/auth/oauth2/authorize",
                             [state](const Request& r) { return state->authorize(r); });
  token_ = server_.route("POST", "/api/auth/oauth2/token",
                         [state](const Request& r) { return state->token(r); });
  // Registered through api_route, so even the echo needs a valid access token.
  api_route("*", "/echo", [](const Request& r) {
    json::Value query = json::Value::array();
    // The raw query, decoded in order (the request's map is sorted by name).
    const auto q = r.target.find('?');
    if (q != std::string::npos) {
      for (auto& [name, value] : form_urldecode_pairs(r.target.substr(q + 1)))
        query.push_back(json::Value::array({name, value}));
    }
    json::Value body = json::Value::object();
    body["method"] = r.method;
    body["query"] = std::move(query);
    // An empty body and a missing one both come out as null.
    body["body"] = r.body.empty() ? json::Value(nullptr) : json::Value(r.body);
    std::optional<std::string> type = r.header("content-type");
    body["contentType"] = type ? json::Value(*type) : json::Value(nullptr);
    return Reply::json(200, json::dump(body));
  });
}

StandinAirline::~StandinAirline() {
  // Stopped before the members are destroyed, since the handlers reach server_ through State.
  // After an explicit stop this is a second call.
  server_.stop();
}

std::uint16_t StandinAirline::start() {
  return server_.start();
}

void StandinAirline::stop() {
  server_.stop();
}

// The token is looked up on each request, so revoking takes effect for routes already added. The
// lock is released again before the handler runs, so a handler may call pilot_of or the setters
// without a deadlock.
Route StandinAirline::api_route(std::string method, std::string path, Handler handler) {
  auto state = state_;
  return server_.route(std::move(method), "/api/acars/v1" + path,
                       [state, handler = std::move(handler)](const Request& r) {
                         if (!state->authorised(r)) {
                           return Reply::empty(401).with_header("WWW-Authenticate",
                                                                "Bearer error=\"invalid_token\"");
                         }
                         return handler(r);
                       });
}

Route StandinAirline::api_route(std::string method, std::string path, Reply reply) {
  return api_route(std::move(method), std::move(path), [reply](const Request&) { return reply; });
}

void StandinAirline::set_expires_in(std::optional<std::string> json_text) {
  std::lock_guard lock(state_->mu);
  state_->expires_in = std::move(json_text);
}
void StandinAirline::set_rotate_refresh_tokens(bool on) {
  std::lock_guard lock(state_->mu);
  state_->rotate = on;
}
void StandinAirline::set_omit_refresh_token_on_code(bool on) {
  std::lock_guard lock(state_->mu);
  state_->omit_refresh_on_code = on;
}
void StandinAirline::set_token_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mu);
  state_->token_delay = delay;
}
void StandinAirline::set_authorize_error(std::string error,
                                         std::optional<std::string> description) {
  std::lock_guard lock(state_->mu);
  // A second call before the next authorise replaces the waiting error.
  state_->authorize_error.emplace(std::move(error), std::move(description));
}

std::string StandinAirline::issue_refresh_token() {
  std::lock_guard lock(state_->mu);
  return state_->new_refresh_token_locked();
}
// Token and pilot are recorded under one lock, so no request can use the token before its pilot is
// known.
std::string StandinAirline::issue_refresh_token_for(const std::string& pilot) {
  std::lock_guard lock(state_->mu);
  std::string token = state_->new_refresh_token_locked();
  state_->pilot_of_token[token] = pilot;
  return token;
}
std::string StandinAirline::issue_access_token_for(const std::string& pilot) {
  std::lock_guard lock(state_->mu);
  std::string token = state_->new_access_token_locked();
  state_->pilot_of_token[token] = pilot;
  return token;
}
// Looks only in the pilot map, which revoking does not clear, so a revoked token still names its
// pilot.
std::optional<std::string> StandinAirline::pilot_of(const Request& request) const {
  std::optional<std::string> header = request.header("authorization");
  if (!header || !header->starts_with("Bearer ")) return std::nullopt;
  std::lock_guard lock(state_->mu);
  auto it = state_->pilot_of_token.find(std::string_view(*header).substr(7));
  if (it == state_->pilot_of_token.end()) return std::nullopt;
  return it->second;
}
bool StandinAirline::refresh_token_valid(std::string_view token) const {
  std::lock_guard lock(state_->mu);
  return state_->refresh_tokens.contains(token);
}
// Access tokens already given out go on working.
void StandinAirline::revoke_refresh_tokens() {
  std::lock_guard lock(state_->mu);
  state_->refresh_tokens.clear();
}
bool StandinAirline::access_token_valid(std::string_view token) const {
  std::lock_guard lock(state_->mu);
  return state_->access_tokens.contains(token);
}
// Refresh tokens are untouched, so a client that gets a 401 can still refresh.
void StandinAirline::revoke_access_tokens() {
  std::lock_guard lock(state_->mu);
  state_->access_tokens.clear();
}
// A copy taken under the lock, including revoked tokens and those issued directly for a pilot.
std::vector<std::string> StandinAirline::issued_access_tokens() const {
  std::lock_guard lock(state_->mu);
  return state_->issued;
}
std::size_t StandinAirline::code_grants() const {
  std::lock_guard lock(state_->mu);
  return state_->code_grants;
}
std::size_t StandinAirline::refresh_grants() const {
  std::lock_guard lock(state_->mu);
  return state_->refresh_grants;
}
// Counts refusals by the token handler; rejected authorise requests and 401 answers from the API
// are not included.
std::size_t StandinAirline::failed_grants() const {
  std::lock_guard lock(state_->mu);
  return state_->failed_grants;
}

}  // namespace tarnel::standin
