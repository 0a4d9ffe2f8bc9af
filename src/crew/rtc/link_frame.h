#pragma once
// The messages on a crew link's data channels: one tag byte, then
//   0  the bytes of one crew packet
//   1  ping: the sender's clock in ms, unsigned 64-bit little-endian (9 bytes in all)
//   2  pong: the value of the ping it answers (9 bytes in all)
// Anything else (empty, another tag, a ping or pong of another length) is no frame.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnel {

enum class LinkFrameTag : std::uint8_t { Packet = 0, Ping = 1, Pong = 2 };

inline constexpr std::size_t kPingFrameSize = 9;

std::vector<std::uint8_t> frame_packet(std::span<const std::uint8_t> packet);
std::vector<std::uint8_t> frame_ping(std::uint64_t now_ms);
std::vector<std::uint8_t> frame_pong(std::uint64_t echoed_ms);

// A received message read in place: `packet` points into the message (Packet only),
// `value` is the ping's or pong's number.
struct LinkFrameView {
  LinkFrameTag tag = LinkFrameTag::Packet;
  std::span<const std::uint8_t> packet;
  std::uint64_t value = 0;
};

std::optional<LinkFrameView> parse_link_frame(std::span<const std::uint8_t> message);

}  // namespace tarnel
