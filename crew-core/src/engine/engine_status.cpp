/*
 * Writes an EngineStatus as one line of JSON. JsonText only appends to a string: it escapes text
 * but does not track nesting, so the callers place the braces, brackets and commas themselves and
 * must keep them balanced. engine_status_json fixes the field names and their order, and leaves
 * the health and weather values, whose shape depends on their kind, to write_health and write_wx.
 */
#include "crew_core/engine/engine_status.h"

#include <cstdio>

namespace tarnel::crew {

namespace {

class JsonText {
 public:
  void raw(std::string_view s) { out_ += s; }
  void key(std::string_view k) {
    string(k);
    out_ += ':';
  }
  void string(std::string_view s) {
    out_ += '"';
    // The bytes must be unsigned: as signed chars, UTF-8 bytes above 0x7F would be negative, pass
    // the test for control characters and be escaped wrongly.
    for (unsigned char c : s) {
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default:
          if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out_ += buf;
          } else {
            out_ += static_cast<char>(c);
          }
      }
    }
    out_ += '"';
  }
  // Takes integers only in practice; an absent optional becomes null through optional_number, so
  // its key stays present.
  template <typename Int>
  void number(Int n) {
    out_ += std::to_string(n);
  }
  template <typename Int>
  void optional_number(const std::optional<Int>& n) {
    if (n) {
      number(*n);
    } else {
      out_ += "null";
    }
  }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  // Moves the text out, so it is the last call on the object.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Converging carries a count and becomes an object, such as {"Converging":{"tries":3}}; the other
// kinds are plain strings, so a reader must accept both shapes.
void write_health(JsonText& j, const Health& h) {
  switch (h.kind) {
    case Health::Kind::Ok:
      j.string("Ok");
      return;
    case Health::Kind::Converging:
      j.raw("{\"Converging\":{\"tries\":");
      j.number(static_cast<unsigned>(h.tries));
      j.raw("}}");
      return;
    case Health::Kind::Desynced:
      j.string("Desynced");
      return;
    case Health::Kind::Unavailable:
      j.string("Unavailable");
      return;
  }
}

// No result yet gives null, and a mismatch gives an object listing the differing items.
void write_wx(JsonText& j, const std::optional<WxStatus>& wx) {
  if (!wx) {
    j.raw("null");
    return;
  }
  switch (wx->kind) {
    case WxStatus::Kind::Match:
      j.string("Match");
      return;
    case WxStatus::Kind::PeerStatic:
      j.string("PeerStatic");
      return;
    case WxStatus::Kind::Mismatch:
      j.raw("{\"Mismatch\":[");
      for (std::size_t i = 0; i < wx->items.size(); ++i) {
        // The comma goes before each item but the first, so an empty list gives [] and no trailing
        // comma appears.
        if (i) j.raw(",");
        j.string(wx_item_name(wx->items[i]));
      }
      j.raw("]}");
      return;
  }
}

}  // namespace

std::string engine_status_json(const EngineStatus& s) {
  JsonText j;
  j.raw("{");
  j.key("session");
  j.raw("{");
  j.key("me");
  j.number(s.session.me);
  j.raw(",");
  j.key("authority");
  j.number(s.session.authority);
  j.raw(",");
  j.key("seats");
  j.raw("[");
  for (std::size_t i = 0; i < s.session.seats.size(); ++i) {
    if (i) j.raw(",");
    // A seat is a two-element array of member id and role name, such as [0,"Host"].
    j.raw("[");
    j.number(s.session.seats[i].first);
    j.raw(",");
    j.string(role_name(s.session.seats[i].second));
    j.raw("]");
  }
  j.raw("],");
  j.key("pending_offer");
  j.optional_number(s.session.pending_offer);
  j.raw(",");
  j.key("pending_request");
  j.optional_number(s.session.pending_request);
  j.raw("},");
  j.key("i_am_authority");
  j.boolean(s.i_am_authority);
  j.raw(",");
  j.key("synced");
  j.boolean(s.synced);
  j.raw(",");
  j.key("snapped");
  j.boolean(s.snapped);
  j.raw(",");
  j.key("attention");
  j.raw("[");
  for (std::size_t i = 0; i < s.attention.size(); ++i) {
    if (i) j.raw(",");
    j.raw("{");
    j.key("idx");
    j.number(static_cast<unsigned>(s.attention[i].idx));
    j.raw(",");
    j.key("name");
    j.string(s.attention[i].name);
    j.raw(",");
    j.key("health");
    write_health(j, s.attention[i].health);
    j.raw("}");
  }
  j.raw("],");
  j.key("unavailable");
  j.raw("[");
  for (std::size_t i = 0; i < s.unavailable.size(); ++i) {
    if (i) j.raw(",");
    j.string(s.unavailable[i]);
  }
  j.raw("],");
  j.key("wx");
  write_wx(j, s.wx);
  j.raw(",");
  j.key("zulu_drift_secs");
  j.optional_number(s.zulu_drift_secs);
  j.raw(",");
  j.key("link");
  j.raw("{");
  j.key("rx_packets");
  j.number(s.link.rx_packets);
  j.raw(",");
  j.key("tx_packets");
  j.number(s.link.tx_packets);
  j.raw(",");
  j.key("last_rx_ms");
  j.optional_number(s.link.last_rx_ms);
  // Closes link and then the outer object.
  j.raw("}}");
  return j.take();
}

}  // namespace tarnel::crew
