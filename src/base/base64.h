#pragma once
// Base64 (RFC 4648), standard and URL-safe.
//
//   base64url_encode(sha256(verifier))   // PKCE code challenge, 43 characters
//   base64_decode("aGk=")                // -> bytes "hi"; nullopt when malformed
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace tarnel {

// Standard alphabet with "=" padding.
std::string base64_encode(ByteView bytes);
inline std::string base64_encode(std::string_view text) {
  return base64_encode(as_bytes(text));
}

// Strict: standard alphabet, padding to a multiple of four required, no
// whitespace or other characters, unused bits of the last character zero.
std::optional<Bytes> base64_decode(std::string_view text);

// URL-safe alphabet ("-" and "_"), without padding.
std::string base64url_encode(ByteView bytes);
inline std::string base64url_encode(std::string_view text) {
  return base64url_encode(as_bytes(text));
}

// Strict: URL-safe alphabet, no padding, nothing else.
std::optional<Bytes> base64url_decode(std::string_view text);

}  // namespace tarnel
