#pragma once
// The byte form of packets: fields in order, unsigned integers as base-128
// varints (least significant group first), doubles as their eight
// little-endian bytes, strings and lists prefixed by their count. No header,
// length prefix or checksum: the link frame around a packet provides those.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "crew_core/common/result.h"
#include "crew_core/packet/packet.h"

namespace tarnel::crew {

enum class DecodeError : std::uint8_t {
  EndOfInput,       // the bytes ran out inside a field
  BadInteger,       // a varint longer than its type allows, or too large a last byte
  BadBool,          // a bool byte other than 0 or 1
  BadUtf8,          // a string that is not valid UTF-8
  UnknownVariant,   // a kind, sub-kind or role number that does not exist
  TooManyElements,  // a list longer than any variable table can be
  TooDeep,          // relays nested beyond kMaxRelayDepth
  NonFinite,        // a value a receiver must not use: NaN or infinite
};

std::string_view decode_error_text(DecodeError error) noexcept;

// A relay inside a relay decodes (the engine ignores it); deeper nesting is
// refused so that a run of relay headers cannot exhaust the stack.
inline constexpr int kMaxRelayDepth = 4;

// Lists of value pairs and of names never exceed the number of addressable
// variables; a longer list is refused rather than built. This also keeps a
// Hello from naming positions that a 16-bit index cannot reach.
inline constexpr std::size_t kMaxListElements = kMaxVarIndexCount;

// Encodes exactly one packet. Never fails for a well-formed packet.
std::vector<std::uint8_t> encode_packet(const Packet& packet);
// Appends the encoding of one packet to `out`.
void encode_packet_into(const Packet& packet, std::vector<std::uint8_t>& out);

// Reads one packet from the front of `bytes`; bytes after it are ignored.
// Doubles pass with their exact bits, NaN and infinities included.
Result<Packet, DecodeError> decode_packet(std::span<const std::uint8_t> bytes);

// What a station uses for every packet it receives: decode_packet, then
// non-finite values are dropped (keep_finite_values). A packet that cannot be
// used without them fails with NonFinite, like any undecodable frame.
Result<Packet, DecodeError> decode_peer_packet(std::span<const std::uint8_t> bytes);

}  // namespace tarnel::crew
