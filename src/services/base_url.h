#pragma once
#include <optional>
#include <string>

namespace tarnel {

// The airline server when no usable override is set (scheme and host only).
extern const char* const kDefaultBaseUrl;

// The effective server base URL for the pilot's override setting: an https
// URL with a host, or http on localhost, 127.0.0.1 or [::1]; anything else
// gives the default. Every trailing "/" is removed.
std::string choose_base_url(const std::optional<std::string>& override_text);

}  // namespace tarnel
