/*
 * Checks parse_url with two tables, one of absolute URLs with the parts each must split into and
 * one of texts that must yield nothing. The accepted rows run through one loop that compares each
 * part a row names, so a row also states which parts must be absent. Default ports are checked
 * apart from the table, because the parsed port stays empty when it is the scheme's own and
 * effective_port() supplies it.
 */
#include "base/url.h"

#include <gtest/gtest.h>

namespace tarnel {
namespace {

// An empty optional means the part must be absent, which is not the same as present but empty: a
// URL ending in a bare `?` expects the query "", one without it expects none. Host is a plain
// string, so the mailto row writes its missing host as "".
struct UrlCase {
  const char* text;
  const char* scheme;
  const char* host;
  std::optional<std::uint16_t> port;
  const char* path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  std::optional<std::string> userinfo;
};

TEST(Url, ParsesAndNormalisesAbsoluteUrls) {
  const UrlCase cases[] = {
      {"HTTP://LocalHost:8080/x?a=1#f", "http", "localhost", 8080, "/x", "a=1", "f", {}},
      {"http://localhost:80/", "http", "localhost", {}, "/", {}, {}, {}},
      {"http://localhost:/", "http", "localhost", {}, "/", {}, {}, {}},
      {"https://Example.COM:443", "https", "example.com", {}, "", {}, {}, {}},
      {"https://example.com:8443/api/", "https", "example.com", 8443, "/api/", {}, {}, {}},
      {"http://[::1]:3000/", "http", "[::1]", 3000, "/", {}, {}, {}},
      {"http://[0:0:0:0:0:0:0:1]/", "http", "[::1]", {}, "/", {}, {}, {}},
      {"http://[2001:DB8::A]/", "http", "[2001:db8::a]", {}, "/", {}, {}, {}},
      {"http://127.0.0.1:8086/api", "http", "127.0.0.1", 8086, "/api", {}, {}, {}},
      {"http://user:pw@localhost/", "http", "localhost", {}, "/", {}, {}, "user:pw"},
      {"http://localhost@evil.example/", "http", "evil.example", {}, "/", {}, {}, "localhost"},
      {"http://ex%41mple.com/", "http", "example.com", {}, "/", {}, {}, {}},
      {"https://example.com/a%20b?", "https", "example.com", {}, "/a%20b", "", {}, {}},
      {"tarnel-acars://auth/callback?state=a%2Bb&code=c#x",
       "tarnel-acars",
       "auth",
       {},
       "/callback",
       "state=a%2Bb&code=c",
       "x",
       {}},
      {"TARNEL-ACARS://AUTH/callback/", "tarnel-acars", "auth", {}, "/callback/", {}, {}, {}},
      {"mailto:pilot@example.com", "mailto", "", {}, "pilot@example.com", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = parse_url(c.text);
    // Ends the test at the first refused row, as the checks below dereference the result.
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query);
    EXPECT_EQ(url->fragment, c.fragment);
    EXPECT_EQ(url->userinfo, c.userinfo);
  }
  EXPECT_FALSE(parse_url("mailto:pilot@example.com")->has_authority);
  EXPECT_EQ(parse_url("https://example.com/")->effective_port(), 443);
  EXPECT_EQ(parse_url("ws://localhost/")->effective_port(), 80);
  EXPECT_EQ(parse_url("http://localhost:8086/")->effective_port(), 8086);
  // A scheme without a known default port gives none rather than a guess.
  EXPECT_EQ(parse_url("tarnel-acars://auth/callback")->effective_port(), std::nullopt);
}

TEST(Url, RefusesTextThatIsNotAnAbsoluteUrl) {
  // 65536 is one past the largest 16-bit port, and the port of twenty nines exceeds 64 bits as
  // well. `%2F` and `%00` would decode to a slash and a NUL inside the host. The literal with \xbc
  // is split because a hex escape would otherwise take in the c that follows.
  for (const char* text : {"",
                           "example.com",
                           "/relative/path",
                           "//example.com/x",
                           "http://exa mple.com/",
                           " http://localhost/",
                           "http://localhost/\n",
                           "http://localhost:65536/",
                           "http://localhost:8x/",
                           "http://localhost:8086evil.example/",
                           "http://a:b:c/",
                           "http://[::1]x/",
                           "http://localhost:99999999999999999999/",
                           "https:\\\\evil.example\\",
                           "http://[v1.x]/",
                           "http://[::1/",
                           "http://ex%2Fample.com/",
                           "http://ex%00ample.com/",
                           "http://b\xc3\xbc"
                           "cher.example/",
                           "1http://x/"}) {
    EXPECT_EQ(parse_url(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace tarnel
