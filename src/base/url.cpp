#include "base/url.h"

// Boost.URL is compiled into this one translation unit (Debian ships its
// headers only).
#include <boost/url/parse.hpp>
#include <boost/url/src.hpp>
#include <boost/url/url_view.hpp>

#include "base/numbers.h"

namespace tarnel {
namespace {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

void lower_ascii(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// Characters browsers refuse in a host name once its escapes are decoded;
// non-ASCII is refused too (international names would need IDNA).
bool acceptable_host_name(std::string_view host) {
  for (const char ch : host) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F) return false;
    switch (c) {
      case '#':
      case '%':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '@':
      case '[':
      case '\\':
      case ']':
      case '^':
      case '|':
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

std::optional<std::uint16_t> Url::effective_port() const {
  return port ? port : default_port(scheme);
}

std::optional<Url> parse_url(std::string_view text) {
  namespace urls = boost::urls;
  auto parsed = urls::parse_uri(urls::string_view(text.data(), text.size()));
  if (!parsed) return std::nullopt;
  const urls::url_view& view = *parsed;

  Url url;
  url.scheme = std::string(view.scheme());
  lower_ascii(url.scheme);
  url.has_authority = view.has_authority();
  if (view.has_userinfo()) url.userinfo = std::string(view.encoded_userinfo());

  switch (view.host_type()) {
    case urls::host_type::none:
      break;
    case urls::host_type::ipv4:
      url.host = view.host_ipv4_address().to_string();
      break;
    case urls::host_type::ipv6:
      url.host = '[';
      url.host += view.host_ipv6_address().to_string();
      url.host += ']';
      break;
    case urls::host_type::name:
      url.host = view.host_name();
      if (!acceptable_host_name(url.host)) return std::nullopt;
      lower_ascii(url.host);
      break;
    default:  // IPvFuture literals
      return std::nullopt;
  }

  if (view.has_port() && !view.port().empty()) {
    const auto port = parse_integer<std::uint16_t>(std::string_view(view.port()));
    if (!port) return std::nullopt;
    if (*port != default_port(url.scheme)) url.port = port;
  }

  url.path = std::string(view.encoded_path());
  // After an authority the path is empty or starts with "/". Boost.URL 1.81
  // lets "http://host:80x/" through as port 80 and path "x/"; refuse it.
  if (url.has_authority && !url.path.empty() && url.path.front() != '/') return std::nullopt;
  if (view.has_query()) url.query = std::string(view.encoded_query());
  if (view.has_fragment()) url.fragment = std::string(view.encoded_fragment());
  return url;
}

}  // namespace tarnel
