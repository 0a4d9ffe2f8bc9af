// Choosing the server base URL until the airline client's own rule exists.
// Conservative: an override with user information, a query or a fragment is
// refused, because the API paths are appended to it and the bearer token
// would follow them.
#include "base/url.h"
#include "services/base_url.h"

namespace tarnel {

const char* const kDefaultBaseUrl = TARNEL_DEFAULT_BASE_URL;

namespace {

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

bool acceptable(const std::string& text) {
  std::optional<Url> url = parse_url(text);
  if (!url || !url->has_authority || url->host.empty()) return false;
  if (url->userinfo || url->query || url->fragment) return false;
  if (url->scheme == "https") return true;
  return url->scheme == "http" &&
         (url->host == "localhost" || url->host == "127.0.0.1" || url->host == "[::1]");
}

}  // namespace

std::string choose_base_url(const std::optional<std::string>& override_text) {
  if (override_text && acceptable(*override_text)) return strip_trailing_slashes(*override_text);
  return strip_trailing_slashes(kDefaultBaseUrl);
}

}  // namespace tarnel
