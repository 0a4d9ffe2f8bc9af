#include "crew/rtc/link_frame.h"

namespace tarnel {
namespace {

std::vector<std::uint8_t> frame_value(LinkFrameTag tag, std::uint64_t value) {
  std::vector<std::uint8_t> out(kPingFrameSize);
  out[0] = static_cast<std::uint8_t>(tag);
  for (int i = 0; i < 8; ++i) out[1 + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return out;
}

}  // namespace

std::vector<std::uint8_t> frame_packet(std::span<const std::uint8_t> packet) {
  std::vector<std::uint8_t> out;
  out.reserve(packet.size() + 1);
  out.push_back(static_cast<std::uint8_t>(LinkFrameTag::Packet));
  out.insert(out.end(), packet.begin(), packet.end());
  return out;
}

std::vector<std::uint8_t> frame_ping(std::uint64_t now_ms) {
  return frame_value(LinkFrameTag::Ping, now_ms);
}

std::vector<std::uint8_t> frame_pong(std::uint64_t echoed_ms) {
  return frame_value(LinkFrameTag::Pong, echoed_ms);
}

std::optional<LinkFrameView> parse_link_frame(std::span<const std::uint8_t> message) {
  if (message.empty()) return std::nullopt;
  switch (message[0]) {
    case static_cast<std::uint8_t>(LinkFrameTag::Packet):
      return LinkFrameView{LinkFrameTag::Packet, message.subspan(1), 0};
    case static_cast<std::uint8_t>(LinkFrameTag::Ping):
    case static_cast<std::uint8_t>(LinkFrameTag::Pong): {
      if (message.size() != kPingFrameSize) return std::nullopt;
      std::uint64_t value = 0;
      for (int i = 0; i < 8; ++i) value |= std::uint64_t{message[1 + i]} << (8 * i);
      return LinkFrameView{static_cast<LinkFrameTag>(message[0]), {}, value};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace tarnel
