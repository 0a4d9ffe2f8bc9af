/*
 * Chooses the sentence a pilot reads after a failed call. format_request_error passes a sign-in
 * failure on to format_auth_error, while read_api_error and api_error_message supply the text for
 * a failed status.
 */
#include "api/request_error.h"

#include "base/json.h"
#include "base/json_reader.h"

namespace tarnel {

std::string format_auth_error(const AuthError& error) {
  switch (error.kind) {
    case AuthError::Kind::sign_in_required:
      return kSignInRequiredSentence;
    case AuthError::Kind::link_expired:
      return "This sign-in link has expired or was not started here. Try signing in again.";
    case AuthError::Kind::other:
      return error.text;
    case AuthError::Kind::network:
      return kNetworkSentence;
    case AuthError::Kind::keychain:
      return "Could not save your sign-in to the system keychain.";
  }
  // The switch has no default, so a compiler can warn of a Kind without a case; this return covers
  // a value outside the enumerators.
  return kSignInRequiredSentence;
}

std::string format_request_error(const RequestError& error) {
  switch (error.kind) {
    case RequestError::Kind::auth:
      // An error of this kind built without its AuthError falls back on the stored text, so an
      // empty optional is not read.
      return error.auth_error ? format_auth_error(*error.auth_error) : error.text;
    case RequestError::Kind::message:
      return error.text;
    case RequestError::Kind::network:
      break;
  }
  return kNetworkSentence;
}

std::string api_error_message(int status) {
  if (status == 401) return "Your session has ended. Sign in again.";
  if (status == 403) return "You do not have access to this.";
  if (status == 404) return "Not found.";
  // Must follow the three checks above, since 401, 403 and 404 are below 500 too; a 409 ends up
  // here.
  if (status < 500) return "The request was not accepted.";
  return "Tarnel Airlines is having trouble right now. Try again shortly.";
}

std::optional<std::string> read_api_error(std::string_view body) {
  try {
    json::Value doc = json::parse(body);
    // Bad syntax and a missing or non-string "error" both throw json::Error, so one catch covers
    // them.
    return json::ObjectReader(doc, "ApiError").required<std::string>("error");
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

}  // namespace tarnel
