#pragma once
// ICE server URLs (RFC 7064, RFC 7065) and the forms GStreamer's webrtcbin takes them in.
//
//   parse_ice_url("turn:turn.example.org:3478?transport=udp")
//   webrtcbin_turn_uri(url, "user", "secret")  // "turn://user:secret@turn.example.org:3478"
//
// The TURN URI carries the credentials: never log or show it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel::rtc {

enum class IceUrlScheme : std::uint8_t { Stun, Stuns, Turn, Turns };

struct IceUrl {
  IceUrlScheme scheme = IceUrlScheme::Stun;
  std::string host;        // name, IPv4 literal, or IPv6 literal in brackets ("[::1]")
  std::uint16_t port = 0;  // the scheme's default when the URL names none
  std::string transport;   // "udp", "tcp" or empty (TURN only)
  friend bool operator==(const IceUrl&, const IceUrl&) = default;
};

// nullopt for anything that is not a well-formed stun:, stuns:, turn: or turns: URL.
std::optional<IceUrl> parse_ice_url(std::string_view text);

// Every byte but RFC 3986's unreserved characters as %XX.
std::string percent_encode(std::string_view text);

// "stun://host:port", for webrtcbin's stun-server.
std::string webrtcbin_stun_uri(const IceUrl& url);
// "turn://user:credential@host:port[?transport=tcp]" with both credentials percent-encoded,
// for webrtcbin's add-turn-server. Secret.
std::string webrtcbin_turn_uri(const IceUrl& url, std::string_view username,
                               std::string_view credential);

}  // namespace tarnel::rtc
