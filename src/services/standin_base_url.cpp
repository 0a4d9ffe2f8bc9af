// Choosing the server base URL until the URL layer of the airline client
// exists. Conservative: an override with user information, a query or a
// fragment is refused, because the API paths are appended to it.
#include <algorithm>
#include <cctype>

#include "services/base_url.h"

namespace tarnel {

const char* const kDefaultBaseUrl = TARNEL_DEFAULT_BASE_URL;

namespace {

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool acceptable(const std::string& text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7f || c == '?' || c == '#' || c == '@' || c == '\\') return false;
  std::string l = lower(text);
  std::string rest;
  bool https = false;
  if (l.rfind("https://", 0) == 0) {
    https = true;
    rest = l.substr(8);
  } else if (l.rfind("http://", 0) == 0) {
    rest = l.substr(7);
  } else {
    return false;
  }
  std::string authority = rest.substr(0, rest.find('/'));
  std::string host = authority;
  if (!host.empty() && host[0] == '[') {
    host = host.substr(0, host.find(']') == std::string::npos ? 0 : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return false;
  std::string port_part = authority.substr(host.size());
  if (!port_part.empty()) {
    if (port_part[0] != ':') return false;
    if (!std::all_of(port_part.begin() + 1, port_part.end(),
                     [](unsigned char c) { return std::isdigit(c); }))
      return false;
  }
  if (https) return true;
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace

std::string choose_base_url(const std::optional<std::string>& override_text) {
  if (override_text && acceptable(*override_text)) return strip_trailing_slashes(*override_text);
  return strip_trailing_slashes(kDefaultBaseUrl);
}

}  // namespace tarnel
