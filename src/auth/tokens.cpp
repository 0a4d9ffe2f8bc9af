/*
 * Converts between JSON and the sign-in structs: replies of the token endpoint are read field by
 * field, and the sign-in outcome is written out for the front end.
 */
#include "auth/tokens.h"

#include "base/json_reader.h"
#include "base/json_writer.h"

namespace tarnel {

TokenResponse TokenResponse::from_json(const json::Value& v) {
  json::ObjectReader r(v, "TokenResponse");
  TokenResponse out;
  out.access_token = r.required<std::string>("access_token");
  out.refresh_token = r.optional<std::string>("refresh_token");
  // An empty text becomes nullopt, so code that tests the optional never takes "" for a usable
  // token.
  if (out.refresh_token && out.refresh_token->empty()) out.refresh_token.reset();
  out.expires_in = r.optional<std::uint64_t>("expires_in");
  return out;
}

TokenError TokenError::from_json(const json::Value& v) {
  json::ObjectReader r(v, "TokenError");
  return {r.optional<std::string>("error"), r.optional<std::string>("error_description")};
}

json::Value AuthChange::to_json() const {
  return json::ObjectWriter().add("signedIn", signed_in).add("error", error).take();
}

}  // namespace tarnel
