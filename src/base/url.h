#pragma once
// Absolute URLs, parsed the way the HTTP client, the sign-in and the settings
// need them.
//
//   auto url = parse_url("HTTP://LocalHost:8080/x?a=1#f");
//   url->scheme == "http", url->host == "localhost", *url->port == 8080,
//   url->path == "/x", *url->query == "a=1", *url->fragment == "f"
//
// The grammar is RFC 3986's (absolute URIs only). On top of it the parts are
// normalised as browsers do: scheme and host in lower case, percent-escapes in
// a host decoded, IPv6 literals in their canonical form ("[0:0::1]" becomes
// "[::1]"), the default port of http(s)/ws(s) dropped. Texts that browsers
// would repair (spaces, backslashes, "https:host" without "//") are refused.
// Path, query and fragment stay exactly as written (still percent-encoded).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel {

struct Url {
  std::string scheme;                   // lower case, never empty
  bool has_authority = false;           // "//" followed the scheme
  std::optional<std::string> userinfo;  // text before "@", as written
  std::string host;                     // normalised; empty without authority
  std::optional<std::uint16_t> port;    // none when absent or the default
  std::string path;                     // as written; may be empty
  std::optional<std::string> query;     // without "?", as written
  std::optional<std::string> fragment;  // without "#", as written

  // The port, or the scheme's default (80 for http and ws, 443 for https and
  // wss); none when neither exists.
  std::optional<std::uint16_t> effective_port() const;
};

// None when `text` is not an absolute URL.
std::optional<Url> parse_url(std::string_view text);

}  // namespace tarnel
