/*
 * Checks the binary packet format from both ends: packets are encoded and compared with bytes
 * written out by hand, and bytes are decoded and compared with packets or with the error they must
 * give. Small helpers build byte strings, and most tests run a table of cases through the same few
 * checks. Later tests cover the limits on integers, lists and relay nesting, then the filter that
 * removes NaN and infinity, which decode_peer_packet applies on top of plain decoding. The tests
 * share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "crew_core/packet/codec.h"
#include "crew_core/packet/finite.h"
#include "crew_core/packet/utf8.h"

namespace tarnel::crew {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Splits on whitespace and reads each token as one base-16 number cut to 8 bits. Every byte
// therefore needs a space on each side, also where two string literals join: "C0" next to "00"
// without a space would become the single number C000 and leave just 00.
Bytes hex(std::string_view text) {
  Bytes out;
  std::istringstream in{std::string(text)};
  std::string byte;
  while (in >> byte) out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

// Shifting from the low end gives little-endian bytes whatever the host's own order. 1.5 has the
// bits 3FF8000000000000, so it becomes six 00 bytes, then F8 3F.
Bytes f64(double d) {
  Bytes out;
  auto bits = std::bit_cast<std::uint64_t>(d);
  for (int i = 0; i < 8; ++i, bits >>= 8) out.push_back(static_cast<std::uint8_t>(bits));
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The golden Physics vector spells out these values, so a change here must be made there too.
// Fields left unset must default to zero, since the vector expects f64(0) for them. The epoch
// 65537 is chosen to need three varint bytes, 81 80 04.
Physics sample_physics() {
  Physics p;
  p.epoch = 65537;
  p.sequence = 2;
  p.sample.time = 1000;
  p.sample.latitude = 1.5;
  p.sample.longitude = -2.0;
  p.sample.altitude = 1000;
  p.sample.heading = 90;
  p.sample.on_ground = true;
  return p;
}

// Byte vectors worked out by hand from the format rules, one per kind and
// sub-kind; each must encode exactly so and decode back to the packet.
TEST(crew_packet, EncodesAndDecodesGoldenVectorsOfEveryKind) {
  struct Case {
    const char* name;
    Packet packet;
    Bytes bytes;
  };
  // Indices on both sides of 128 exercise one-byte and two-byte varints: 15 is 0F, while 200 is 72
  // + 1 * 128 and becomes C8 01. The 300 is 44 + 2 * 128, so AC 02.
  Controls controls{1, 2, 300, {{15, -1.0}, {200, 0.5}}};
  Snapshot snapshot{1, 2, 3, {{27, 1.0}}, {}};
  Hello hello{"generic", 1, Role::Observer, {"A:ZULU TIME"}};
  // Varints carry seven bits per byte, lowest group first, with the top bit set on every byte but
  // the last. 2^40 is five empty groups and then 2^5, hence 80 80 80 80 80 20. Lists and strings
  // start with their count, so the empty second list of the Snapshot is the closing 00.
  const Case cases[] = {
      {"Physics", sample_physics(),
       cat({hex("00 81 80 04 02 E8 07"), f64(1.5), f64(-2.0), f64(1000), f64(0), f64(0), f64(90),
            f64(0), f64(0), f64(0), f64(0), f64(0), f64(0), hex("01"), f64(0), f64(0)})},
      {"Controls", controls,
       hex("01 01 02 AC 02 02 0F 00 00 00 00 00 00 F0 BF C8 01 00 00 00 00 00 00 E0 3F")},
      {"StateValue", StateValue{65537, 1, 28, 1.0},
       hex("02 81 80 04 01 1C 00 00 00 00 00 00 F0 3F")},
      {"Bulk", Bulk{7, 8, {{54, 2.0}}}, hex("03 07 08 01 36 00 00 00 00 00 00 00 40")},
      {"EventFired", EventFired{65537, std::uint64_t{1} << 40, 81},
       hex("04 81 80 04 80 80 80 80 80 20 51")},
      {"Snapshot", snapshot, hex("05 01 02 03 01 1B 00 00 00 00 00 00 F0 3F 00")},
      {"SetValue", WriteRequest::set_value(300, -0.0), hex("06 00 AC 02 00 00 00 00 00 00 00 80")},
      {"FireEvent", WriteRequest::fire_event(81), hex("06 01 51")},
      {"Resync", WriteRequest::resync(), hex("06 02")},
      {"SetValueHolder", WriteRequest::set_value_holder(28, 1.0),
       hex("06 03 1C 00 00 00 00 00 00 F0 3F")},
      {"Offer", ControlRequest::offer(5), hex("07 00 05")},
      {"Request", ControlRequest::request(), hex("07 01")},
      {"Accept", ControlRequest::accept(0), hex("07 02 00")},
      {"Decline", ControlRequest::decline(), hex("07 03")},
      {"Take", ControlRequest::take(), hex("07 04")},
      {"SetRole", ControlRequest::set_role(5, Role::Copilot), hex("07 05 05 01")},
      {"Give", ControlRequest::give(1), hex("07 06 01")},
      {"Hello", hello,
       hex("08 07 67 65 6E 65 72 69 63 01 02 01 0B 41 3A 5A 55 4C 55 20 54 49 4D 45")},
      {"HelloNoNames", Hello{"", 0, Role::Host, {}}, hex("08 00 00 00 00")},
      {"Clock", Clock{{2024, 366, 86399}}, hex("09 E8 0F EE 02 FF A2 05")},
      {"Weather", Weather{{5000, 10, 270, -5, 1013.25, 9999, 255}},
       hex("0A 88 27 00 00 00 00 00 00 24 40 00 00 00 00 00 E0 70 40 00 00 00 00 00 00 14 C0 "
           "00 00 00 00 00 AA 8F 40 00 00 00 00 80 87 C3 40 FF")},
      {"Relay", Relay(3, WriteRequest::resync()), hex("0B 03 06 02")},
      {"RelayInRelay", Relay(0, Relay(3, ControlRequest::request())), hex("0B 00 0B 03 07 01")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing with fixed bytes catches what a round trip can't: an encoder and a decoder that
    // are wrong in the same way still agree with each other.
    EXPECT_EQ(encode_packet(c.packet), c.bytes);
    auto decoded = decode_packet(c.bytes);
    ASSERT_TRUE(decoded.ok()) << decode_error_text(decoded.error());
    EXPECT_TRUE(*decoded == c.packet);
    EXPECT_EQ(decoded->kind(), c.packet.kind());
  }
}

// Each row pins the exact error, so it must hold no earlier problem than the one it names. That is
// why the bad UTF-8 strings in the Hello rows are followed by zero bytes for the remaining fields.
TEST(crew_packet, RefusesMalformedBytesWithTheFirstProblem) {
  struct Case {
    const char* name;
    Bytes bytes;
    DecodeError error;
  };
  Bytes bad_bool = encode_packet(sample_physics());
  // Two doubles of 8 bytes follow this byte, so it sits 16 + 1 = 17 from the end. A field added
  // after it in the format would shift this offset.
  bad_bool[bad_bool.size() - 17] = 2;  // the on-ground byte
  // The integer limits follow from the bits left for the last byte: a u16 has 16 - 14 = 2 bits in
  // its third byte (at most 3), a u32 has 32 - 28 = 4 in its fifth (at most 15), a u64 has 64 - 63
  // = 1 in its tenth. The oversized lists give the count 65537 and no elements, so TooManyElements
  // shows that the count is checked before any element is read.
  const Case cases[] = {
      {"empty", {}, DecodeError::EndOfInput},
      {"write request without sub-kind", hex("06"), DecodeError::EndOfInput},
      {"unknown control sub-kind", hex("07 07"), DecodeError::UnknownVariant},
      {"unknown write sub-kind", hex("06 04"), DecodeError::UnknownVariant},
      {"unknown kind", hex("0C"), DecodeError::UnknownVariant},
      {"kind 128 in two bytes", hex("80 01"), DecodeError::UnknownVariant},
      {"unknown role", hex("07 05 01 03"), DecodeError::UnknownVariant},
      {"on-ground byte 2", bad_bool, DecodeError::BadBool},
      {"u16 third byte above 3", hex("06 01 FF FF 04"), DecodeError::BadInteger},
      {"u16 in four bytes", hex("06 01 80 80 80 00"), DecodeError::BadInteger},
      {"u32 in six bytes", hex("07 00 80 80 80 80 80 00"), DecodeError::BadInteger},
      {"u32 fifth byte above 15", hex("07 00 FF FF FF FF 10"), DecodeError::BadInteger},
      {"u64 tenth byte above 1", hex("04 00 FF FF FF FF FF FF FF FF FF 02 00"),
       DecodeError::BadInteger},
      {"varint cut short", hex("02 81"), DecodeError::EndOfInput},
      {"double cut short", hex("02 00 00 00 00 00"), DecodeError::EndOfInput},
      {"string longer than the input", hex("08 05 61 62"), DecodeError::EndOfInput},
      {"string length 2^40", hex("08 80 80 80 80 80 20 61"), DecodeError::EndOfInput},
      {"list cut short", hex("03 00 00 02 01 00 00 00 00 00 00 00 00"), DecodeError::EndOfInput},
      {"overlong UTF-8", hex("08 02 C0 AF 00 00 00"), DecodeError::BadUtf8},
      {"UTF-8 surrogate", hex("08 03 ED A0 80 00 00 00"), DecodeError::BadUtf8},
      {"UTF-8 above U+10FFFF", hex("08 04 F4 90 80 80 00 00 00"), DecodeError::BadUtf8},
      {"truncated UTF-8", hex("08 01 E2 00 00 00"), DecodeError::BadUtf8},
      {"bad UTF-8 in a name", hex("08 00 00 00 01 01 FF"), DecodeError::BadUtf8},
      {"pair list beyond 65,536", hex("03 00 00 81 80 04"), DecodeError::TooManyElements},
      {"name list beyond 65,536", hex("08 00 00 00 81 80 04"), DecodeError::TooManyElements},
      {"relay in a failing inner packet", hex("0B 03 07 07"), DecodeError::UnknownVariant},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_packet(c.bytes);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), c.error) << decode_error_text(decoded.error());
  }
}

TEST(crew_packet, ReadsVarintsAtTheirLimitsAndInLongerForms) {
  struct Case {
    Bytes bytes;
    std::uint16_t index;
  };
  // FF FF 03 is 127 + 127 * 128 + 3 * 16384 = 65535. Padding with empty groups is accepted as long
  // as the u16 stays within three bytes; the four-byte zero is among the refused inputs above.
  const Case cases[] = {
      {hex("06 01 7F"), 127},     {hex("06 01 80 01"), 128}, {hex("06 01 FF FF 03"), 65535},
      {hex("06 01 80 00"), 0},  // longer than needed, still accepted
      {hex("06 01 80 80 00"), 0},
  };
  for (const Case& c : cases) {
    auto decoded = decode_packet(c.bytes);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->get_if<WriteRequest>()->index, c.index);
  }
  // The largest values fill every bit and give the longest encodings: 5 bytes for the u32, 10 for
  // the u64 and 3 for the u16.
  const EventFired largest{std::numeric_limits<std::uint32_t>::max(),
                           std::numeric_limits<std::uint64_t>::max(), 65535};
  const Bytes bytes = encode_packet(largest);
  EXPECT_EQ(bytes, hex("04 FF FF FF FF 0F FF FF FF FF FF FF FF FF FF 01 FF FF 03"));
  EXPECT_TRUE(*decode_packet(bytes) == Packet(largest));
}

// Success means that a packet was found at the start of the input, not that all the input was
// used.
TEST(crew_packet, IgnoresBytesAfterACompletePacket) {
  auto decoded = decode_packet(hex("06 02 FF FF FF"));
  ASSERT_TRUE(decoded.ok());
  EXPECT_TRUE(*decoded == Packet(WriteRequest::resync()));
}

TEST(crew_packet, RoundTripsEveryKindWithExactDoubleBits) {
  // A quiet NaN with a recognisable payload. NaN is unequal to itself under ordinary comparison,
  // so the equality checks below hold only if packets compare doubles by their bits.
  const double nan_payload = std::bit_cast<double>(std::uint64_t{0x7FF8DEADBEEF0001});
  const double inf = std::numeric_limits<double>::infinity();
  Physics physics = sample_physics();
  physics.sample.velocity_body_z = nan_payload;
  physics.sample.rotation_body_x = -inf;
  physics.sample.ground_velocity = std::numeric_limits<double>::denorm_min();
  // An empty name and names beyond ASCII: string lengths count bytes, so here they exceed the
  // number of characters.
  Hello hello{"pmdg777", 7, Role::Copilot, {"", "A:ZULU TIME", "L:Ünïcode ✈"}};
  const std::vector<Packet> packets = {
      physics,
      Controls{4, 5, 6, {{0, -0.0}, {65535, nan_payload}}},
      StateValue{0, 0, 0, inf},
      Bulk{1, 1, {}},
      EventFired{2, 3, 4},
      Snapshot{9, 8, 7, {{1, 1}}, {{2, 2}, {3, 3}}},
      WriteRequest::set_value(1, 1e300),
      ControlRequest::set_role(70000, Role::Observer),
      hello,
      Clock{{65535, 0, 4294967295u}},
      Weather{{1, 2, 3, 4, 5, 6, 0}},
      Relay(4294967295u, Relay(1, Relay(2, hello))),
  };
  for (const Packet& p : packets) {
    SCOPED_TRACE(static_cast<int>(p.kind()));
    const Bytes bytes = encode_packet(p);
    auto decoded = decode_packet(bytes);
    ASSERT_TRUE(decoded.ok()) << decode_error_text(decoded.error());
    EXPECT_TRUE(*decoded == p);
    Packet copy = p;  // copies are deep
    EXPECT_TRUE(copy == p);
  }
}

TEST(crew_packet, LimitsRelayNesting) {
  auto nested = [](int relays) {
    // Builds from the inside out, wrapping the packet once per turn, so the outermost header
    // carries the highest member id and the count equals the number of Relay headers.
    Packet p = WriteRequest::resync();
    for (int i = 0; i < relays; ++i) p = Relay(static_cast<MemberId>(i), std::move(p));
    return encode_packet(p);
  };
  EXPECT_TRUE(decode_packet(nested(kMaxRelayDepth)).ok());
  auto too_deep = decode_packet(nested(kMaxRelayDepth + 1));
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error(), DecodeError::TooDeep);
  // A long run of relay headers fails without recursing through it.
  Bytes headers;
  // No inner packet ever follows these headers. A decoder that read them all would report
  // EndOfInput, so TooDeep proves that it stopped at the limit.
  for (int i = 0; i < 100000; ++i) headers.insert(headers.end(), {0x0B, 0x00});
  EXPECT_EQ(decode_packet(headers).error(), DecodeError::TooDeep);
}

TEST(crew_packet, HelloListsUpToTheLargestTable) {
  Hello hello{"generic", 1, Role::Host, std::vector<std::string>(kMaxListElements)};
  auto decoded = decode_packet(encode_packet(hello));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->get_if<Hello>()->names.size(), kMaxListElements);
  // One name over the limit still encodes; the limit is enforced when decoding.
  hello.names.emplace_back();
  auto refused = decode_packet(encode_packet(hello));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), DecodeError::TooManyElements);
}

TEST(crew_packet, DropsNonFiniteValuesOnArrival) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();

  // List packets lose just the bad pairs, and the others keep their order. A true result means
  // that the packet is still worth handling, not that nothing was removed.
  Packet controls = Controls{1, 1, 0, {{1, 1.0}, {2, nan}, {3, -inf}, {4, 4.0}}};
  EXPECT_TRUE(keep_finite_values(controls));
  EXPECT_TRUE(controls == Packet(Controls{1, 1, 0, {{1, 1.0}, {4, 4.0}}}));

  Packet snapshot = Snapshot{1, 1, 1, {{1, inf}, {2, 2}}, {{3, nan}}};
  EXPECT_TRUE(keep_finite_values(snapshot));
  EXPECT_TRUE(snapshot == Packet(Snapshot{1, 1, 1, {{2, 2}}, {}}));

  // Losing the last value doesn't drop the packet: an empty list still counts as kept.
  Packet bulk = Bulk{1, 1, {{5, nan}}};
  EXPECT_TRUE(keep_finite_values(bulk));
  EXPECT_TRUE(bulk.get_if<Bulk>()->values.empty());

  Physics physics = sample_physics();
  physics.sample.altitude = nan;
  Weather weather{{1, 2, inf, 4, 5, 6, 0}};
  // These kinds have no list to thin out, so one non-finite field refuses the whole packet. The
  // Relay row shows that the filter looks inside the wrapped packet.
  const std::vector<Packet> dropped = {
      physics,
      StateValue{1, 1, 1, nan},
      WriteRequest::set_value(1, inf),
      WriteRequest::set_value_holder(1, -inf),
      weather,
      Relay(0, StateValue{1, 1, 1, nan}),
  };
  // Taken by value because keep_finite_values edits its argument in place.
  for (Packet p : dropped) {
    SCOPED_TRACE(static_cast<int>(p.kind()));
    const Bytes bytes = encode_packet(p);
    EXPECT_TRUE(decode_packet(bytes).ok());  // the format itself passes any double
    auto received = decode_peer_packet(bytes);
    ASSERT_FALSE(received.ok());
    EXPECT_EQ(received.error(), DecodeError::NonFinite);
    EXPECT_FALSE(keep_finite_values(p));
  }
  auto received = decode_peer_packet(encode_packet(Controls{1, 1, 0, {{1, nan}, {4, 4.0}}}));
  ASSERT_TRUE(received.ok());
  EXPECT_TRUE(*received == Packet(Controls{1, 1, 0, {{4, 4.0}}}));
  EXPECT_EQ(decode_peer_packet(hex("0C")).error(), DecodeError::UnknownVariant);
  // Negative zero is finite and must pass with its sign, and kinds without doubles must come
  // through unchanged.
  const std::vector<Packet> kept = {
      sample_physics(),       StateValue{1, 1, 1, -0.0},        WriteRequest::fire_event(3),
      WriteRequest::resync(), ControlRequest::take(),           Hello{},
      Clock{{2024, 1, 0}},    Relay(0, StateValue{1, 1, 1, 2}), EventFired{1, 1, 1},
  };
  for (Packet p : kept) {
    SCOPED_TRACE(static_cast<int>(p.kind()));
    const Packet before = p;
    EXPECT_TRUE(keep_finite_values(p));
    EXPECT_TRUE(p == before);
  }
}

TEST(crew_packet, ValidatesUtf8Strictly) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("A:ZULU TIME"));
  // The lowest two-, three- and four-byte characters, and the highest three- and four-byte ones:
  // U+0080, U+0800, U+FFFF, U+10000 and U+10FFFF.
  EXPECT_TRUE(is_valid_utf8("\xC2\x80\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"));
  // In order: a lone continuation byte, two overlong forms, a surrogate, a value above U+10FFFF, a
  // lead byte that is never valid, two cut sequences, and a lead byte followed by a plain letter.
  // The strings end at their first zero byte, so a case containing one would be cut short.
  for (const char* bad : {"\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "\xF5\x80\x80\x80", "\xC2", "\xE2\x82", "\xC2\x41"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

}  // namespace
}  // namespace tarnel::crew
