#pragma once
// "application/x-www-form-urlencoded": query strings and form bodies.
//
//   form_urlencode_pairs({{"scope", "openid profile"}, {"redirect_uri", "a://b"}})
//     -> "scope=openid+profile&redirect_uri=a%3A%2F%2Fb"
//   form_urldecode_pairs("a=1&b=x+y&c")  -> {{"a","1"}, {"b","x y"}, {"c",""}}
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnel {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// One name or value, byte by byte: ASCII letters, digits and "*", "-", ".",
// "_" stay, a space becomes "+", every other byte "%" and two upper-case
// hexadecimal digits.
std::string form_urlencode(std::string_view text);

// Names and values encoded as above, "=" between name and value, "&" between
// pairs, in the given order. No leading "?".
std::string form_urlencode_pairs(const FormPairs& pairs);

// One name or value: "+" is a space, "%" and two hexadecimal digits a byte
// (a "%" without them stays as it is); bytes that are not UTF-8 become U+FFFD.
std::string form_urldecode(std::string_view text);

// Splits on "&" (empty pieces are skipped), each piece at its first "=" (a
// piece without "=" has an empty value), and decodes names and values.
FormPairs form_urldecode_pairs(std::string_view query);

}  // namespace tarnel
