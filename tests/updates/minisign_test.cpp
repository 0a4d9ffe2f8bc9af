// minisign signatures: both forms, the trusted comment, other keys, malformed input, the
// configured key form, and the version field of the trusted comment.
#include "updates/minisign.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "test_signer.h"

namespace tarnel {
namespace {

// The parts of a verification result, none where absent.
std::optional<MinisignError> error_of(const MinisignResult& r) {
  // Success becomes nullopt, so error() is read on a failure only, and a test can compare the
  // result with a MinisignError in one step: an unexpected success then shows as a mismatch.
  return r.ok() ? std::nullopt : std::optional<MinisignError>(r.error());
}
std::optional<std::string> comment_of(const MinisignResult& r) {
  return r.ok() ? std::optional<std::string>(*r) : std::nullopt;
}

using testing::TestSigner;

ByteView bytes(std::string_view s) {
  return as_bytes(s);
}

// Made with minisign 0.11 and a throwaway key: the 6 bytes "hello\n".
constexpr const char* kKnownPublicKey =
    "untrusted comment: minisign public key FB0A540E1B0716CF\n"
    "RWTPFgcbDlQK+28oxrj+jahHtXF8xjQN8nm2gSWqUo1A/CrawOGO3b5m\n";
// Adjacent literals join into one text of four lines. The signature line is split over three
// literals and only the last of them ends in a newline; a newline in the others would make the
// file malformed.
constexpr const char* kKnownSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUTPFgcbDlQK+z5tq5mxTCDzXYl1olmipdoBY2M2Y1xEkYCqyymDvZO8mG3SOopkEKIYYidXBY8luh+"
    "fr58kqXJAwDx1dVK8"
    "LQ8=\n"
    "trusted comment: timestamp:1797395915\tfile:f.txt\thashed\n"
    "ukr66tAT4Rld1splwkrG6xXVsxfHQwRUw4Toh1cGPOT8Zg2J98CIRUqrrc1qQsKH3LsxSeTlelOn8KKi9CnbBA==\n";

// Checks the verifier against a fixed signature instead of one made during the run. The trusted
// comment must come back without its "trusted comment: " label and without the newline. The
// refused data, "hello!", has the same six-byte length as the signed data, so only the content
// differs.
TEST(Minisign, KnownSignatureFromMinisignVerifies) {
  auto key = MinisignPublicKey::from_file(kKnownPublicKey);
  ASSERT_TRUE(key);
  MinisignResult r = verify_minisign(*key, kKnownSignature, bytes("hello\n"));
  // The text after << is evaluated only when the assertion fails, so the error is dereferenced
  // only when there is one. ASSERT rather than EXPECT, because the next check dereferences the
  // comment.
  ASSERT_FALSE(error_of(r)) << describe(*error_of(r));
  EXPECT_EQ(*comment_of(r), "timestamp:1797395915\tfile:f.txt\thashed");
  EXPECT_EQ(error_of(verify_minisign(*key, kKnownSignature, bytes("hello!"))),
            MinisignError::bad_signature);
}

TEST(Minisign, ConfiguredKeyIsTheKeyFileInBase64Of152Characters) {
  const std::string config = base64_encode(std::string_view(kKnownPublicKey));
  // The key file is 113 bytes: 56 for the comment line and 57 for the key line, newlines included.
  // Base64 turns each started group of 3 bytes into 4 characters, so 38 groups give 152.
  EXPECT_EQ(config.size(), 152u);
  auto key = MinisignPublicKey::from_config(config);
  ASSERT_TRUE(key);
  EXPECT_FALSE(error_of(verify_minisign(*key, kKnownSignature, bytes("hello\n"))));

  // Three different stages refuse here: text that does not decode, text that decodes but is no key
  // file, and a key line that ends early.
  EXPECT_FALSE(MinisignPublicKey::from_config("not base64!"));
  EXPECT_FALSE(MinisignPublicKey::from_config(base64_encode(std::string_view("just text\n"))));
  EXPECT_FALSE(MinisignPublicKey::from_key_line("RWTPFgcbDlQK"));  // too short
}

TEST(Minisign, BothFormsFromTheCommandLineVerifyWithTheirTrustedComment) {
  TestSigner signer;
  auto key = MinisignPublicKey::from_config(signer.config_key());
  ASSERT_TRUE(key);
  const std::string data(100'000, 'x');
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    const std::string sig = signer.sign(data, "version:0.4.0\tfile:tarnel", legacy);
    // Confirms that the tool really made the form asked for. Two base64 characters hold 12 bits,
    // the first byte and the upper half of the second, which is enough to tell 'd' (0x64) from 'D'
    // (0x44).
    EXPECT_EQ(sig.substr(sig.find('\n') + 1, 2), legacy ? "RW" : "RU");  // "Ed" or "ED"
    MinisignResult r = verify_minisign(*key, sig, bytes(data));
    ASSERT_FALSE(error_of(r)) << describe(*error_of(r));
    EXPECT_EQ(*comment_of(r), "version:0.4.0\tfile:tarnel");
  }
}

TEST(Minisign, RefusesTamperedDataEditedCommentsOtherKeysAndMalformedFiles) {
  TestSigner signer;
  TestSigner other;
  auto key = MinisignPublicKey::from_config(signer.config_key());
  auto other_key = MinisignPublicKey::from_config(other.config_key());
  ASSERT_TRUE(key && other_key);
  const std::string data = "package bytes";
  const std::string sig = signer.sign(data, "version:0.4.0");

  EXPECT_EQ(error_of(verify_minisign(*key, sig, bytes("package byteS"))),
            MinisignError::bad_signature);
  // The data and the signature are intact here, so the answer must name the wrong key instead of
  // reporting a bad signature.
  EXPECT_EQ(error_of(verify_minisign(*other_key, sig, bytes(data))), MinisignError::key_mismatch);

  std::string edited = sig;
  // The replacement has the same 13 characters' length and leaves the data's own signature valid.
  // The second signature, which covers the trusted comment, is what has to catch the edit.
  edited.replace(edited.find("version:0.4.0"), 13, "version:9.9.9");
  EXPECT_EQ(error_of(verify_minisign(*key, edited, bytes(data))),
            MinisignError::bad_trusted_comment);

  // The other key with this key's id: the signature itself fails.
  MinisignPublicKey forged = *other_key;
  forged.key_id = key->key_id;
  EXPECT_EQ(error_of(verify_minisign(forged, sig, bytes(data))), MinisignError::bad_signature);

  // In order: no lines, one line, three lines and five lines. The search for the third text starts
  // at size - 2 to step over the final newline, so it finds the newline before the last line and
  // cuts that line off.
  const std::string lines[] = {"", "untrusted comment: x\n",
                               sig.substr(0, sig.rfind('\n', sig.size() - 2)),
                               sig + "extra line\n"};
  for (const std::string& bad : lines) {
    EXPECT_EQ(error_of(verify_minisign(*key, bad, bytes(data))), MinisignError::malformed_signature)
        << bad;
  }
  // An algorithm other than Ed and ED.
  std::string alg = sig;
  const std::size_t start = alg.find('\n') + 1;
  const std::size_t end = alg.find('\n', start);
  Bytes raw = *base64_decode(std::string_view(alg).substr(start, end - start));
  // Only the second algorithm byte changes, so the key id and the decoded length stay right and
  // the algorithm alone can be the reason for the refusal.
  raw[1] = 'x';
  alg.replace(start, end - start, base64_encode(raw));
  EXPECT_EQ(error_of(verify_minisign(*key, alg, bytes(data))),
            MinisignError::unsupported_algorithm);
}

// The minisign tool reads a signature file saved with CRLF line ends or with empty lines
// after the fourth line; anything else out of place is still refused.
TEST(Minisign, LineEndsAndTrailingEmptyLinesAsTheMinisignToolReadsThem) {
  auto key = MinisignPublicKey::from_file(kKnownPublicKey);
  ASSERT_TRUE(key);
  const std::string sig = kKnownSignature;
  // The second signature covers the bytes of the trusted comment, so the CRLF text can verify only
  // if the carriage return is not counted as part of that comment.
  std::string crlf;
  for (char c : sig) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // Both are offsets of a line's first character. Cutting at third keeps two whole lines, while
  // third - 1 is the newline itself, so the added space lands at the end of the signature line.
  const std::size_t second = sig.find('\n') + 1;
  const std::size_t third = sig.find('\n', second) + 1;
  struct Case {
    std::string name;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"one empty line after", sig + "\n", true},
      {"three empty lines after", sig + "\n\n\n", true},
      {"CRLF", crlf, true},
      {"CRLF and an empty CRLF line", crlf + "\r\n", true},
      {"no final newline", sig.substr(0, sig.size() - 1), true},
      {"empty line first", "\n" + sig, false},
      {"empty line inside", sig.substr(0, third) + "\n" + sig.substr(third), false},
      {"space after the signature line", sig.substr(0, third - 1) + " " + sig.substr(third - 1),
       false},
      {"text after an empty line", sig + "\nmore\n", false},
  };
  for (const Case& c : cases) {
    const MinisignResult r = verify_minisign(*key, c.text, bytes("hello\n"));
    if (c.accepted) {
      EXPECT_TRUE(r.ok()) << c.name;
    } else {
      // Must stop the test here, since error() on the next line needs a failed result.
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), MinisignError::malformed_signature) << c.name;
    }
  }
  std::string key_crlf_blank;
  for (char c : std::string(kKnownPublicKey)) {
    if (c == '\n') key_crlf_blank += '\r';
    key_crlf_blank += c;
  }
  // The key file gets the same tolerance, even with mixed ends: an empty CRLF line followed by an
  // empty LF line.
  EXPECT_TRUE(MinisignPublicKey::from_file(key_crlf_blank + "\r\n\n"));
}

// A version is found only when exactly one field begins with "version:" and has text after it. The
// text is not checked for being a version: "0.4.0 file:x" comes back whole, so a caller has to
// compare it itself.
TEST(Minisign, VersionFieldOfTheTrustedComment) {
  struct Case {
    std::string comment;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"version:0.4.0", "0.4.0"},
      {"timestamp:1\tversion:0.4.0\tfile:x", "0.4.0"},
      {"timestamp:1\tfile:x\thashed", std::nullopt},
      {"version:0.4.0\tversion:0.5.0", std::nullopt},  // ambiguous
      {"version:", std::nullopt},
      {"myversion:0.4.0", std::nullopt},
      {"version:0.4.0 file:x", "0.4.0 file:x"},  // fields are separated by tabs only
  };
  for (const Case& c : cases) EXPECT_EQ(trusted_comment_version(c.comment), c.version) << c.comment;
}

}  // namespace
}  // namespace tarnel
