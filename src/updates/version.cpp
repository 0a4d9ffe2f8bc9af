/*
 * Parses release versions strictly and orders them, so that a candidate counts as newer only when
 * both texts are valid. Parsing cuts from the right, build part first, then pre-release, then the
 * three numbers; comparing relies on the leading zeros that parsing refused.
 */
#include "updates/version.h"

#include <algorithm>

#include "base/numbers.h"

namespace tarnel {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// "0" is read, while "01", "+1" and an empty part give none.
std::optional<std::uint64_t> read_number(std::string_view s) {
  if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  return parse_integer<std::uint64_t>(s);
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part, so
// callers can refuse them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

bool valid_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  // The build part goes first because it may contain a dash: "1.0.0+a-b" has no pre-release.
  if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (std::string_view id : split(text.substr(plus + 1), '.')) {
      if (!valid_identifier(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  Version v;
  // The first dash divides; later ones belong to the identifier, as in "1.0.0-rc-1".
  if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split(text.substr(dash + 1), '.')) {
      // "1.0.0-01" is refused, but "1.0.0-0a" passes because "0a" is not numeric.
      if (!valid_identifier(id) || (is_numeric(id) && id.size() > 1 && id[0] == '0')) {
        return std::nullopt;
      }
      v.prerelease.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  std::vector<std::string_view> core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = read_number(core[0]);
  auto minor = read_number(core[1]);
  auto patch = read_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare(const Version& a, const Version& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A pre-release is older than its release.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    if (a.prerelease.empty() == b.prerelease.empty()) return 0;
    return a.prerelease.empty() ? 1 : -1;
  }
  for (std::size_t i = 0; i < std::min(a.prerelease.size(), b.prerelease.size()); ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    const bool xn = is_numeric(x), yn = is_numeric(y);
    if (xn && yn) {
      // Comparing lengths before digits puts "rc.2" before "rc.10" and cannot overflow, however
      // long the number is.
      if (int c = cmp(x.size(), y.size())) return c;  // no leading zeros: longer is larger
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers sort first
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // With all shared identifiers equal, the shorter list is older: "alpha" comes before "alpha.1".
  return cmp(a.prerelease.size(), b.prerelease.size());
}

bool is_newer_version(std::string_view candidate, std::string_view running) {
  auto c = Version::parse(candidate);
  auto r = Version::parse(running);
  return c && r && compare(*c, *r) > 0;
}

}  // namespace tarnel
