#include "crew/rtc/ice_url.h"

#include <cctype>

namespace tarnel::rtc {
namespace {

bool parse_port(std::string_view text, std::uint16_t& out) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  out = static_cast<std::uint16_t>(value);
  return true;
}

bool valid_host_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::optional<IceUrl> parse_ice_url(std::string_view text) {
  IceUrl url;
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view scheme = text.substr(0, colon);
  if (scheme == "stun") {
    url.scheme = IceUrlScheme::Stun;
  } else if (scheme == "stuns") {
    url.scheme = IceUrlScheme::Stuns;
  } else if (scheme == "turn") {
    url.scheme = IceUrlScheme::Turn;
  } else if (scheme == "turns") {
    url.scheme = IceUrlScheme::Turns;
  } else {
    return std::nullopt;
  }
  bool secure = url.scheme == IceUrlScheme::Stuns || url.scheme == IceUrlScheme::Turns;
  bool turn = url.scheme == IceUrlScheme::Turn || url.scheme == IceUrlScheme::Turns;
  std::string_view rest = text.substr(colon + 1);

  std::size_t query = rest.find('?');
  std::string_view authority = rest.substr(0, query);
  if (query != std::string_view::npos) {
    if (!turn) return std::nullopt;  // stun: URLs take no query (RFC 7064)
    std::string_view q = rest.substr(query + 1);
    if (q == "transport=udp") {
      url.transport = "udp";
    } else if (q == "transport=tcp") {
      url.transport = "tcp";
    } else {
      return std::nullopt;
    }
  }

  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos || close < 3) return std::nullopt;
    std::string_view inside = authority.substr(1, close - 1);
    for (char c : inside) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
        return std::nullopt;
      }
    }
    url.host = std::string(authority.substr(0, close + 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
      if (port_text.empty()) return std::nullopt;
    }
  } else {
    std::size_t port_colon = authority.find(':');
    std::string_view host = authority.substr(0, port_colon);
    if (host.empty()) return std::nullopt;
    for (char c : host) {
      if (!valid_host_char(c)) return std::nullopt;
    }
    url.host = std::string(host);
    if (port_colon != std::string_view::npos) {
      port_text = authority.substr(port_colon + 1);
      if (port_text.empty()) return std::nullopt;
    }
  }
  if (port_text.empty()) {
    url.port = secure ? 5349 : 3478;
  } else if (!parse_port(port_text, url.port)) {
    return std::nullopt;
  }
  return url;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

std::string webrtcbin_stun_uri(const IceUrl& url) {
  return "stun://" + url.host + ":" + std::to_string(url.port);
}

std::string webrtcbin_turn_uri(const IceUrl& url, std::string_view username,
                               std::string_view credential) {
  std::string uri = url.scheme == IceUrlScheme::Turns ? "turns://" : "turn://";
  uri += percent_encode(username);
  uri += ':';
  uri += percent_encode(credential);
  uri += '@';
  uri += url.host;
  uri += ':';
  uri += std::to_string(url.port);
  if (url.transport == "tcp") uri += "?transport=tcp";
  return uri;
}

}  // namespace tarnel::rtc
