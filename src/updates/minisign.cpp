/*
 * Reads minisign public keys and checks signature files against them. A configured key is
 * unwrapped in layers: base64 to file text, file text to key line, key line to key id and key
 * bytes. Verification goes from cheap to costly: the file's form, the algorithm, the key id, the
 * signature over the data, and last the signature over the trusted comment. The comment is handed
 * back only when all of them pass, so a version read from it is one the key holder signed.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/base64.h"

namespace tarnel {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init() returns 1 when the library is already initialised, so only a negative result is a
// failure and calling this before each verification is fine.
void ensure_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

// Splits at "\n", dropping one "\r" before each; a final newline ends the last line.
// Empty lines at the end are dropped, as the minisign tool itself reads past them:
// files saved by editors or sent through mail often gain one.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without a newline, substr() has already taken the whole rest as the last line, and nl + 1
    // would wrap round to 0 and repeat it for ever.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

std::optional<MinisignPublicKey> MinisignPublicKey::from_key_line(std::string_view line) {
  std::optional<Bytes> raw = base64_decode(line);
  if (!raw || raw->size() != 2 + 8 + 32) return std::nullopt;
  // A public key carries "Ed" whichever form its signatures take; "ED" occurs only in signatures.
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::optional<MinisignPublicKey> MinisignPublicKey::from_file(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return std::nullopt;
  return from_key_line(lines[1]);
}

std::optional<MinisignPublicKey> MinisignPublicKey::from_config(std::string_view base64_of_file) {
  std::optional<Bytes> file = base64_decode(base64_of_file);
  if (!file) return std::nullopt;
  return from_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

std::string_view describe(MinisignError error) {
  switch (error) {
    case MinisignError::malformed_signature:
      return "malformed signature";
    case MinisignError::unsupported_algorithm:
      return "unsupported signature algorithm";
    case MinisignError::key_mismatch:
      return "signed by another key";
    case MinisignError::bad_signature:
      return "signature verification failed";
    case MinisignError::bad_trusted_comment:
      return "trusted comment signature failed";
  }
  return "signature verification failed";
}

MinisignResult verify_minisign(const MinisignPublicKey& key, std::string_view signature_text,
                               ByteView data) {
  ensure_sodium();

  std::vector<std::string_view> lines = split_lines(signature_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail(MinisignError::malformed_signature);
  }
  std::optional<Bytes> sig = base64_decode(lines[1]);
  std::optional<Bytes> global = base64_decode(lines[3]);
  // The data signature is 2 + 8 + 64 = 74 bytes: algorithm, key id, Ed25519 signature. The global
  // signature is the bare 64 bytes.
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES) {
    return fail(MinisignError::malformed_signature);
  }
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return fail(MinisignError::unsupported_algorithm);
  // The key id is only a label that gives a clearer error for a wrong key. The proof is in the two
  // signature checks below.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2)) {
    return fail(MinisignError::key_mismatch);
  }
  // This points into `sig`, past the 2 algorithm bytes and the 8 of the key id, so `sig` must stay
  // unchanged until the end.
  const unsigned char* signature = sig->data() + 10;

  int verified;
  if (prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature, digest.data(), digest.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature, data.data(), data.size(), key.key.data());
  }
  if (verified != 0) return fail(MinisignError::bad_signature);

  std::string_view comment = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 raw signature bytes followed by the comment text without
  // its "trusted comment: " prefix. Any other order or an included prefix would make genuine files
  // fail.
  std::vector<unsigned char> covered(signature, signature + crypto_sign_BYTES);
  covered.insert(covered.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), covered.data(), covered.size(), key.key.data()) !=
      0) {
    return fail(MinisignError::bad_trusted_comment);
  }
  return std::string(comment);
}

std::optional<std::string> trusted_comment_version(std::string_view comment) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string> found;
  while (true) {
    std::size_t tab = comment.find('\t');
    std::string_view field = comment.substr(0, tab);
    // For "version:0.4.0\tfile:tarnel-didad" the first tab is at 13, so the first field is
    // "version:0.4.0" and yields "0.4.0". The second field does not match and ends the loop.
    if (field.starts_with(kField)) {
      // Two version fields leave it open which one counts, so neither is used, even when they are
      // equal.
      if (found) return std::nullopt;
      found = std::string(field.substr(kField.size()));
    }
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  if (found && found->empty()) return std::nullopt;
  return found;
}

}  // namespace tarnel
