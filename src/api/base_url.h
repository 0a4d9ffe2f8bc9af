#pragma once
// The airline server's base URL, chosen once at start-up.
#include <optional>
#include <string>

namespace tarnel {

// The airline server when no usable override is set (scheme and host only).
extern const char* const kDefaultBaseUrl;

// The base URL for the pilot's override setting (none when unset or the
// settings could not be read). An override is taken when it is an absolute
// https URL with a host, or http on localhost, 127.0.0.1 or [::1]; it may carry
// a port and a path, but no user information, query or fragment (the API paths
// are appended to it, so those would swallow them). Anything else gives the
// default, silently. The result is the override text as written (host case
// and port kept), without any trailing "/".
std::string choose_base_url(const std::optional<std::string>& override_text);

// {base}/api/acars/v1
std::string api_root(const std::string& base_url);

}  // namespace tarnel
