#include "api/base_url.h"

#include "base/url.h"

namespace tarnel {

const char* const kDefaultBaseUrl = TARNEL_DEFAULT_BASE_URL;

namespace {

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::optional<std::string> accepted(const std::string& text) {
  std::optional<Url> url = parse_url(text);
  if (!url || !url->has_authority || url->host.empty()) return std::nullopt;
  if (url->userinfo || url->query || url->fragment) return std::nullopt;
  if (url->scheme == "http") {
    if (url->host != "localhost" && url->host != "127.0.0.1" && url->host != "[::1]")
      return std::nullopt;
  } else if (url->scheme != "https") {
    return std::nullopt;
  }
  // The text as written: the server sees the host and port the pilot typed,
  // and the token `resource` built on it matches what the server expects.
  return without_trailing_slashes(text);
}

}  // namespace

std::string choose_base_url(const std::optional<std::string>& override_text) {
  if (override_text) {
    if (auto base = accepted(*override_text)) return *base;
  }
  return without_trailing_slashes(kDefaultBaseUrl);
}

std::string api_root(const std::string& base_url) {
  return base_url + "/api/acars/" + "v1";
}

}  // namespace tarnel
