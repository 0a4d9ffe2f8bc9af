#pragma once
// Verification of minisign signatures (Ed25519 on libsodium).
//
//   auto key = MinisignPublicKey::from_config(configured_152_chars);
//   MinisignResult r = verify_minisign(*key, signature_file_text, package_bytes);
//   if (r.error) refuse(describe(*r.error));
//   else use(r.trusted_comment);                 // authenticated by the same key
//
// Both signature forms are accepted: "ED" (the signature covers the BLAKE2b-512 digest of
// the data, minisign's default) and the legacy "Ed" (the signature covers the data itself).
// The trusted comment is always checked: its global signature covers the data signature and
// the comment text, so a comment can be neither edited nor moved to another file.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace tarnel {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  // The key line of a public key file: base64 of "Ed" || key id || Ed25519 key (56 chars).
  static std::optional<MinisignPublicKey> from_key_line(std::string_view line);
  // A whole public key file: an "untrusted comment: " line, then the key line.
  static std::optional<MinisignPublicKey> from_file(std::string_view text);
  // The form a build is configured with: the public key file in base64, one line.
  static std::optional<MinisignPublicKey> from_config(std::string_view base64_of_file);
};

enum class MinisignError {
  malformed_signature,    // not the four lines of a signature file, or bad base64
  unsupported_algorithm,  // neither "Ed" nor "ED"
  key_mismatch,           // signed by another key (key ids differ)
  bad_signature,          // the data does not match the signature
  bad_trusted_comment,    // the trusted comment was altered
};

std::string_view describe(MinisignError error);

// The trusted comment of a signature that verified, or why it did not.
using MinisignResult = Result<std::string, MinisignError>;

MinisignResult verify_minisign(const MinisignPublicKey& key, std::string_view signature_text,
                               ByteView data);

// The value of the "version:" field of a trusted comment whose fields are separated by tabs
// ("version:0.4.0\tfile:tarnel-didad"). None when no field or more than one field names a
// version.
std::optional<std::string> trusted_comment_version(std::string_view comment);

}  // namespace tarnel
