#pragma once
// Why no access token could be had, or why a sign-in failed; each kind has
// the one sentence the pilot sees.
#include <string>
#include <utility>

namespace tarnel {

struct AuthError {
  enum class Kind {
    sign_in_required,  // no refresh token stored, or the server refused it
    link_expired,      // a sign-in callback matches no live pending sign-in
    other,             // the server's or the sign-in's own explanation (in `text`)
    network,           // the token endpoint could not be reached or answered 5xx
    keychain,          // the refresh token could not be written to the keychain
  };
  Kind kind = Kind::sign_in_required;
  std::string text;  // with Kind::other

  static AuthError sign_in_required() { return {Kind::sign_in_required, {}}; }
  static AuthError link_expired() { return {Kind::link_expired, {}}; }
  static AuthError other(std::string text) { return {Kind::other, std::move(text)}; }
  static AuthError network() { return {Kind::network, {}}; }
  static AuthError keychain() { return {Kind::keychain, {}}; }

  friend bool operator==(const AuthError&, const AuthError&) = default;
};

std::string format_auth_error(const AuthError& error);

}  // namespace tarnel
