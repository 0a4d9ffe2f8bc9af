/*
 * Turns packets into bytes and back through two mirrored classes. Writer appends the variant's
 * index as the kind number and then the body's fields; Reader switches on that number, builds the
 * matching body and fills it in the same order. The bytes carry no field tags, so a change to one
 * side's order, width or conditions needs the same change on the other. Relays make both sides
 * recurse. Reader stops at its first error, and decode_peer_packet adds a filter for non-finite
 * values.
 */
#include "crew_core/packet/codec.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "crew_core/packet/finite.h"
#include "crew_core/packet/utf8.h"

namespace tarnel::crew {

// The texts are literals, so the returned view stays valid for the whole run. The last return
// covers a number outside the enumeration.
std::string_view decode_error_text(DecodeError error) noexcept {
  switch (error) {
    case DecodeError::EndOfInput:
      return "end of input";
    case DecodeError::BadInteger:
      return "bad integer";
    case DecodeError::BadBool:
      return "bad bool";
    case DecodeError::BadUtf8:
      return "bad UTF-8";
    case DecodeError::UnknownVariant:
      return "unknown variant";
    case DecodeError::TooManyElements:
      return "too many elements";
    case DecodeError::TooDeep:
      return "relays nested too deeply";
    case DecodeError::NonFinite:
      return "non-finite value";
  }
  return "unknown decode error";
}

namespace {

// ---- Encoding ----

class Writer {
 public:
  // Holds a reference to the caller's vector, which must outlive the writer. Bytes are only ever
  // appended.
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

  // Writes seven bits per byte, with the top bit set on each byte but the last. 300 (binary 10
  // 0101100) becomes AC 02, and 0 still takes one byte.
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<std::uint8_t>(v | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<std::uint8_t>(v));
  }
  // Shifting the bits out makes the byte order independent of the machine: 1.0 is six zero bytes,
  // then F0 3F.
  void f64(double d) {
    auto bits = std::bit_cast<std::uint64_t>(d);
    for (int i = 0; i < 8; ++i) {
      out_.push_back(static_cast<std::uint8_t>(bits));
      bits >>= 8;
    }
  }
  void boolean(bool b) { out_.push_back(b ? 1 : 0); }
  void byte(std::uint8_t b) { out_.push_back(b); }
  // The count is in bytes, not characters. The text is not checked here, but Reader refuses it if
  // it is not valid UTF-8.
  void string(const std::string& s) {
    varint(s.size());
    out_.insert(out_.end(), s.begin(), s.end());
  }
  // The length is not checked here, while Reader refuses more than kMaxListElements pairs.
  void pairs(const std::vector<ValuePair>& list) {
    varint(list.size());
    for (const auto& p : list) {
      varint(p.index);
      f64(p.value);
    }
  }

  void packet(const Packet& p) {
    // The alternatives' order in Packet::Body must match the case numbers in Reader::packet.
    // Inserting one in the middle would renumber those after it.
    varint(p.body.index());
    std::visit([this](const auto& body) { write(body); }, p.body);
  }

 private:
  // Reader::physics mirrors this order; on_ground sits between the twelve motion values and the
  // last two doubles.
  void write(const Physics& p) {
    varint(p.epoch);
    varint(p.sequence);
    const PhysicsSample& s = p.sample;
    varint(s.time);
    for (double d : {s.latitude, s.longitude, s.altitude, s.pitch, s.bank, s.heading,
                     s.velocity_body_x, s.velocity_body_y, s.velocity_body_z, s.rotation_body_x,
                     s.rotation_body_y, s.rotation_body_z}) {
      f64(d);
    }
    boolean(s.on_ground);
    f64(s.altitude_above_ground);
    f64(s.ground_velocity);
  }
  void write(const Controls& p) {
    varint(p.epoch);
    varint(p.sequence);
    varint(p.time);
    pairs(p.values);
  }
  void write(const StateValue& p) {
    varint(p.epoch);
    varint(p.sequence);
    varint(p.index);
    f64(p.value);
  }
  void write(const Bulk& p) {
    varint(p.epoch);
    varint(p.sequence);
    pairs(p.values);
  }
  void write(const EventFired& p) {
    varint(p.epoch);
    varint(p.event_number);
    varint(p.index);
  }
  void write(const Snapshot& p) {
    varint(p.epoch);
    varint(p.sequence);
    varint(p.version);
    pairs(p.state);
    pairs(p.bulk);
  }
  void write(const WriteRequest& p) {
    // The kind goes first because it decides which fields follow. With the packet kind in front, a
    // Resync is 06 02 and a FireEvent for index 5 is 06 01 05.
    varint(static_cast<std::uint32_t>(p.kind));
    if (p.has_index()) varint(p.index);
    if (p.has_value()) f64(p.value);
  }
  void write(const ControlRequest& p) {
    // An Offer to member 7 is 07 00 07, while a Request is just 07 01. A role is sent for SetRole
    // alone.
    varint(static_cast<std::uint32_t>(p.kind));
    if (p.has_member()) varint(p.member);
    if (p.kind == ControlKind::SetRole) varint(static_cast<std::uint32_t>(p.role));
  }
  void write(const Hello& p) {
    string(p.profile);
    varint(p.version);
    varint(static_cast<std::uint32_t>(p.role));
    varint(p.names.size());
    for (const auto& n : p.names) string(n);
  }
  void write(const Clock& p) {
    varint(p.time.year);
    varint(p.time.day_of_year);
    varint(p.time.seconds_of_day);
  }
  void write(const Weather& p) {
    const WeatherSample& s = p.sample;
    varint(s.time);
    f64(s.wind_velocity);
    f64(s.wind_direction);
    f64(s.temperature);
    f64(s.pressure);
    f64(s.visibility);
    // A raw byte, not a varint: 200 takes one byte here but would take two as a varint.
    byte(s.precipitation);
  }
  // The inner packet follows the member number directly, with its own kind in front and no length.
  // A relay without one has no byte form, so it ends the process instead of producing bytes that
  // cannot be decoded.
  void write(const Relay& p) {
    if (!p.packet) {
      std::fprintf(stderr, "packet types are always serializable: relay without an inner packet\n");
      std::abort();
    }
    varint(p.member);
    packet(*p.packet);
  }

  std::vector<std::uint8_t>& out_;
};

// ---- Decoding ----

// Reads front to back and never looks past the end of its span. Each read
// returns false after recording the first error.
class Reader {
 public:
  // Keeps a view of the bytes without copying them, so they must outlive the reader.
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}

  DecodeError error() const { return error_; }

  // `depth` is the number of relays already around this packet. On failure `out` may be partly
  // filled and must be discarded.
  bool packet(Packet& out, int depth) {
    std::uint32_t kind = 0;
    if (!u32(kind)) return false;
    switch (kind) {
      case 0:
        return read_into<Physics>(out, [&](Physics& p) { return physics(p); });
      case 1:
        return read_into<Controls>(out, [&](Controls& p) {
          // && runs from left to right, so the order here is the wire order and the first failed
          // read skips the rest.
          return u32(p.epoch) && u32(p.sequence) && u64(p.time) && pairs(p.values);
        });
      case 2:
        return read_into<StateValue>(out, [&](StateValue& p) {
          return u32(p.epoch) && u32(p.sequence) && u16(p.index) && f64(p.value);
        });
      case 3:
        return read_into<Bulk>(
            out, [&](Bulk& p) { return u32(p.epoch) && u32(p.sequence) && pairs(p.values); });
      case 4:
        return read_into<EventFired>(out, [&](EventFired& p) {
          return u32(p.epoch) && u64(p.event_number) && u16(p.index);
        });
      case 5:
        return read_into<Snapshot>(out, [&](Snapshot& p) {
          return u32(p.epoch) && u32(p.sequence) && u32(p.version) && pairs(p.state) &&
                 pairs(p.bulk);
        });
      case 6:
        return read_into<WriteRequest>(out, [&](WriteRequest& p) { return write_request(p); });
      case 7:
        return read_into<ControlRequest>(out,
                                         [&](ControlRequest& p) { return control_request(p); });
      case 8:
        return read_into<Hello>(out, [&](Hello& p) { return hello(p); });
      case 9:
        return read_into<Clock>(out, [&](Clock& p) {
          return u16(p.time.year) && u16(p.time.day_of_year) && u32(p.time.seconds_of_day);
        });
      case 10:
        return read_into<Weather>(out, [&](Weather& p) {
          WeatherSample& s = p.sample;
          return u64(s.time) && f64(s.wind_velocity) && f64(s.wind_direction) &&
                 f64(s.temperature) && f64(s.pressure) && f64(s.visibility) &&
                 byte(s.precipitation);
        });
      case 11:
        // Relays at depths 0 to 3 pass, so four may wrap a packet; a fifth is refused before its
        // member number is read.
        if (depth >= kMaxRelayDepth) return fail(DecodeError::TooDeep);
        return read_into<Relay>(out, [&](Relay& p) {
          if (!u32(p.member)) return false;
          auto inner = std::make_unique<Packet>();
          if (!packet(*inner, depth + 1)) return false;
          // The inner packet is attached only once it has been read in full.
          p.packet = std::move(inner);
          return true;
        });
      default:
        return fail(DecodeError::UnknownVariant);
    }
  }

 private:
  // Makes T the packet's body before reading into it. The body is new, so fields that its kind
  // does not carry keep their defaults.
  template <typename T, typename F>
  bool read_into(Packet& out, F&& read) {
    T& body = out.body.emplace<T>();
    return read(body);
  }

  bool fail(DecodeError e) {
    error_ = e;
    return false;
  }
  // Cannot wrap below zero, because pos_ moves only over bytes already known to be there.
  std::size_t left() const { return in_.size() - pos_; }

  // A varint of at most `max_bytes` bytes whose last byte is at most
  // `last_max` (which also rules out a continuation bit on it).
  bool varint(std::uint64_t& out, int max_bytes, unsigned last_max) {
    std::uint64_t v = 0;
    for (int i = 0; i < max_bytes; ++i) {
      if (pos_ >= in_.size()) return fail(DecodeError::EndOfInput);
      const std::uint8_t b = in_[pos_++];
      // The last permitted byte may hold only the bits that still fit the type. A 16-bit number
      // has 7 + 7 + 2 bits, so its third byte is at most 3: FF FF 03 is 65535 and FF FF 04 is a
      // bad integer.
      if (i == max_bytes - 1) {
        if (b > last_max) return fail(DecodeError::BadInteger);
        out = v | (static_cast<std::uint64_t>(b) << (7 * i));
        return true;
      }
      // AC 02 gives 44, then 2 << 7 = 256, together 300. Padded forms are accepted too: 80 00
      // reads as 0.
      v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) {
        out = v;
        return true;
      }
    }
    return fail(DecodeError::BadInteger);  // not reached: the last byte decides
  }
  bool u16(std::uint16_t& out) {
    std::uint64_t v = 0;
    if (!varint(v, 3, 3)) return false;
    out = static_cast<std::uint16_t>(v);
    return true;
  }
  bool u32(std::uint32_t& out) {
    std::uint64_t v = 0;
    // Four groups of seven leave 4 bits for the fifth byte, hence 15. For u64, nine groups leave a
    // single bit, hence 1.
    if (!varint(v, 5, 15)) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
  }
  bool u64(std::uint64_t& out) { return varint(out, 10, 1); }
  bool f64(double& out) {
    if (left() < 8) return fail(DecodeError::EndOfInput);
    std::uint64_t bits = 0;
    // Starts at the highest byte, which is the last on the wire, and shifts it up as lower ones
    // follow.
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | in_[pos_ + static_cast<std::size_t>(i)];
    pos_ += 8;
    out = std::bit_cast<double>(bits);
    return true;
  }
  bool boolean(bool& out) {
    if (left() < 1) return fail(DecodeError::EndOfInput);
    const std::uint8_t b = in_[pos_++];
    if (b > 1) return fail(DecodeError::BadBool);
    out = b == 1;
    return true;
  }
  bool byte(std::uint8_t& out) {
    if (left() < 1) return fail(DecodeError::EndOfInput);
    out = in_[pos_++];
    return true;
  }
  bool string(std::string& out) {
    std::uint64_t len = 0;
    if (!u64(len)) return false;
    // Compared as 64-bit numbers before the cast, so a huge length is refused and cannot be cut
    // down to a small one.
    if (len > left()) return fail(DecodeError::EndOfInput);
    const auto* start = reinterpret_cast<const char*>(in_.data() + pos_);
    std::string_view text(start, static_cast<std::size_t>(len));
    if (!is_valid_utf8(text)) return fail(DecodeError::BadUtf8);
    out.assign(text);
    pos_ += static_cast<std::size_t>(len);
    return true;
  }
  // Reads a list's count and decides how much room to reserve: never more
  // than the bytes left could hold, never more than 1 MiB of elements.
  bool list_count(std::uint64_t& count, std::size_t element_size, std::size_t& reserve) {
    if (!u64(count)) return false;
    if (count > kMaxListElements) return fail(DecodeError::TooManyElements);
    reserve = 0;
    // Each element takes at least one byte, so a larger count cannot be met. Nothing is reserved,
    // and the caller's loop fails when it reads the elements.
    if (count <= left()) {
      reserve = std::min<std::size_t>(static_cast<std::size_t>(count), (1u << 20) / element_size);
    }
    return true;
  }
  bool pairs(std::vector<ValuePair>& out) {
    std::uint64_t count = 0;
    std::size_t reserve = 0;
    if (!list_count(count, sizeof(ValuePair), reserve)) return false;
    // Only a head start: a list longer than the reserve still grows in push_back.
    out.reserve(reserve);
    for (std::uint64_t i = 0; i < count; ++i) {
      ValuePair p;
      if (!u16(p.index) || !f64(p.value)) return false;
      out.push_back(p);
    }
    return true;
  }
  bool role(Role& out) {
    std::uint32_t r = 0;
    if (!u32(r)) return false;
    // Checked before the cast, so Role never holds a number outside 0 to 2.
    if (r > 2) return fail(DecodeError::UnknownVariant);
    out = static_cast<Role>(r);
    return true;
  }
  bool physics(Physics& p) {
    PhysicsSample& s = p.sample;
    return u32(p.epoch) && u32(p.sequence) && u64(s.time) && f64(s.latitude) && f64(s.longitude) &&
           f64(s.altitude) && f64(s.pitch) && f64(s.bank) && f64(s.heading) &&
           f64(s.velocity_body_x) && f64(s.velocity_body_y) && f64(s.velocity_body_z) &&
           f64(s.rotation_body_x) && f64(s.rotation_body_y) && f64(s.rotation_body_z) &&
           boolean(s.on_ground) && f64(s.altitude_above_ground) && f64(s.ground_velocity);
  }
  bool write_request(WriteRequest& p) {
    std::uint32_t sub = 0;
    if (!u32(sub)) return false;
    if (sub > 3) return fail(DecodeError::UnknownVariant);
    // The kind must be set before has_index() and has_value() are asked, since both look at it.
    p.kind = static_cast<WriteKind>(sub);
    if (p.has_index() && !u16(p.index)) return false;
    if (p.has_value() && !f64(p.value)) return false;
    return true;
  }
  bool control_request(ControlRequest& p) {
    std::uint32_t sub = 0;
    if (!u32(sub)) return false;
    if (sub > 6) return fail(DecodeError::UnknownVariant);
    // As in write_request, the kind must be in place before has_member() is asked.
    p.kind = static_cast<ControlKind>(sub);
    if (p.has_member() && !u32(p.member)) return false;
    if (p.kind == ControlKind::SetRole && !role(p.role)) return false;
    return true;
  }
  bool hello(Hello& p) {
    if (!string(p.profile) || !u32(p.version) || !role(p.role)) return false;
    std::uint64_t count = 0;
    std::size_t reserve = 0;
    if (!list_count(count, sizeof(std::string), reserve)) return false;
    p.names.reserve(reserve);
    for (std::uint64_t i = 0; i < count; ++i) {
      // Each name is read straight into its new place in the list. A failure leaves a partial
      // list, which goes no further than the failed decode.
      if (!string(p.names.emplace_back())) return false;
    }
    return true;
  }

  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  // Means something only after a read has returned false; the starting value is not a report.
  DecodeError error_ = DecodeError::EndOfInput;
};

}  // namespace

// Earlier contents of `out` stay in front of the packet.
void encode_packet_into(const Packet& packet, std::vector<std::uint8_t>& out) {
  Writer(out).packet(packet);
}

std::vector<std::uint8_t> encode_packet(const Packet& packet) {
  std::vector<std::uint8_t> out;
  encode_packet_into(packet, out);
  return out;
}

Result<Packet, DecodeError> decode_packet(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  Packet packet;
  // On failure only the error goes out, and the half-read packet is dropped here.
  if (!reader.packet(packet, 0)) return fail(reader.error());
  return packet;
}

}  // namespace tarnel::crew

namespace tarnel::crew {

Result<Packet, DecodeError> decode_peer_packet(std::span<const std::uint8_t> bytes) {
  auto decoded = decode_packet(bytes);
  if (!decoded) return decoded;
  // Edits the decoded packet in place, so a success may carry shorter lists than the bytes did.
  if (!keep_finite_values(*decoded)) return fail(DecodeError::NonFinite);
  return decoded;
}

}  // namespace tarnel::crew
