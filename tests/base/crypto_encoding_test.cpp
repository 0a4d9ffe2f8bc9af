// base64, SHA-256 and the secure random source.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/base64.h"
#include "base/secure_random.h"
#include "base/sha256.h"

namespace tarnel {
namespace {

// Writes the high four bits of each byte first, in lower case, to match the form of the digests
// compared below.
std::string hex(ByteView bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

TEST(Base64, EncodesTheStandardVectors) {
  // The inputs cover each remainder modulo three: one byte left over gives two padding signs, two
  // give one, and none gives none.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [text, encoded] : cases) {
    EXPECT_EQ(base64_encode(std::string_view(text)), encoded);
    EXPECT_EQ(base64_decode(encoded), bytes_of(text)) << encoded;
  }
  EXPECT_EQ(base64_encode(Bytes{}), "");
  EXPECT_EQ(base64url_encode(Bytes{}), "");
  EXPECT_EQ(base64url_decode(""), Bytes{});
  // These 24 bits split into the six-bit values 62, 63, 62, 63, the only two values whose
  // characters differ between the alphabets.
  const Bytes high{0xFB, 0xFF, 0xBF};
  EXPECT_EQ(base64_encode(high), "+/+/");
  EXPECT_EQ(base64url_encode(high), "-_-_");
  EXPECT_EQ(base64url_encode(Bytes{0xFB, 0xFF}), "-_8");
  EXPECT_EQ(base64url_decode("-_8"), (Bytes{0xFB, 0xFF}));
}

TEST(Base64, StrictDecodingRefusesMalformedText) {
  // "Zh==" has valid characters and padding, but the unused low bits of its h are not zero.
  // Accepting it would give the byte "f" a second spelling besides "Zg==".
  for (const char* text : {"Zg", "Zg=", "Zg===", "Zm9v\n", " Zm9v", "Zm9v!",
                           "Zh==", "=Zg=", "Zg==Zg==", "Zm9vY", "-_8=", "Z m9v", "Zm9v=", "===="}) {
    EXPECT_EQ(base64_decode(text), std::nullopt) << text;
  }
  // The URL form takes no padding, and a lone "Z" carries only six bits, too few for a byte.
  for (const char* text : {"-_8=", "+/8", "Zg==", "Z", "Zh", "-_8 "}) {
    EXPECT_EQ(base64url_decode(text), std::nullopt) << text;
  }
}

TEST(Sha256, MatchesKnownVectors) {
  EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256(Bytes{})), hex(sha256("")));
  EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A million bytes is exactly 15625 blocks of 64, so the padding needs a block of its own.
  EXPECT_EQ(hex(sha256(std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // PKCE: the code challenge of RFC 7636 appendix B.
  EXPECT_EQ(base64url_encode(sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(SecureRandom, GivesFreshBytesOfTheAskedLength) {
  // Multiples of three encode without a remainder, so 24 bytes give 24 / 3 * 4 = 32 characters.
  EXPECT_EQ(base64url_encode(secure_random_bytes(24)).size(), 32u);
  EXPECT_EQ(base64url_encode(secure_random_bytes(48)).size(), 64u);
  EXPECT_TRUE(secure_random_bytes(0).empty());
  std::set<Bytes> seen;
  // The set drops duplicates, so a repeated draw would leave fewer than 16 entries.
  for (int i = 0; i < 16; ++i) seen.insert(secure_random_bytes(16));
  EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
}  // namespace tarnel
