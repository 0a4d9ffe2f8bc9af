#include "netfeed/feed_reader.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "netfeed/flight_level.h"

namespace tarnel::netfeed {
namespace {

// What the next value in the document is for.
enum class Role : std::uint8_t {
  root,      // the top-level value: must be an object
  skip,      // not read
  pilots,    // "pilots": must be an array
  pilot,     // an element of "pilots": must be an object
  callsign,  // must be a string
  plan,      // "flight_plan": an object or null
  altitude,  // must be a string
};

enum class Frame : std::uint8_t { top, pilots, pilot, plan, skip_object, skip_array };

constexpr std::size_t kMaxDepth = 512;

class FeedSax {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  Feed feed;

  bool null() {
    Role r = take_role();
    if (r == Role::plan) return true;  // no flight plan
    return r == Role::skip;
  }
  bool boolean(bool) { return take_role() == Role::skip; }
  bool number_integer(number_integer_t) { return take_role() == Role::skip; }
  bool number_unsigned(number_unsigned_t) { return take_role() == Role::skip; }
  bool number_float(number_float_t, const string_t&) { return take_role() == Role::skip; }
  bool binary(binary_t&) { return false; }

  bool string(string_t& value) {
    switch (take_role()) {
      case Role::skip:
        return true;
      // Copied, not moved: the parser's buffer has grown to the longest text so far, and
      // stealing it would keep that capacity alive in every pilot.
      case Role::callsign:
        current_.callsign.assign(value);
        return true;
      case Role::altitude:
        current_.altitude.emplace(value);
        return true;
      default:
        return false;
    }
  }

  bool start_object(std::size_t) {
    if (frames_.size() >= kMaxDepth) return false;
    switch (take_role()) {
      case Role::root:
        return push(Frame::top);
      case Role::pilot:
        current_ = FeedPilot{};
        return push(Frame::pilot);
      case Role::plan:
        if (!current_.altitude) current_.altitude = std::string();
        return push(Frame::plan);
      case Role::skip:
        return push(Frame::skip_object);
      default:
        return false;
    }
  }

  bool start_array(std::size_t) {
    if (frames_.size() >= kMaxDepth) return false;
    switch (take_role()) {
      case Role::pilots:
        return push(Frame::pilots);
      case Role::skip:
        return push(Frame::skip_array);
      default:
        return false;
    }
  }

  bool end_object() {
    const Frame f = frames_.back().frame;
    frames_.pop_back();
    if (f == Frame::pilot) feed.pilots.push_back(std::move(current_));
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }

  bool key(string_t& name) {
    State& s = frames_.back();
    next_ = Role::skip;
    auto claim = [&](std::uint8_t bit, Role role) {
      if (s.seen & bit) return false;  // a read key given twice
      s.seen |= bit;
      next_ = role;
      return true;
    };
    switch (s.frame) {
      case Frame::top:
        if (name == "pilots") return claim(1, Role::pilots);
        return true;
      case Frame::pilot:
        if (name == "callsign") return claim(1, Role::callsign);
        if (name == "flight_plan") return claim(2, Role::plan);
        return true;
      case Frame::plan:
        if (name == "altitude") return claim(1, Role::altitude);
        return true;
      default:
        return true;
    }
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  struct State {
    Frame frame;
    std::uint8_t seen = 0;  // read keys met so far in this object
  };

  bool push(Frame f) {
    frames_.push_back(State{f});
    return true;
  }

  // The role of the value that starts now.
  Role take_role() {
    if (frames_.empty()) return Role::root;
    switch (frames_.back().frame) {
      case Frame::pilots:
        return Role::pilot;
      case Frame::skip_array:
        return Role::skip;
      default: {
        Role r = next_;
        next_ = Role::skip;
        return r;
      }
    }
  }

  std::vector<State> frames_;
  Role next_ = Role::skip;
  FeedPilot current_;
};

}  // namespace

std::optional<Feed> read_feed(std::string_view document) {
  if (json::holds_nul(document)) return std::nullopt;
  FeedSax sax;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(document.begin(), document.end(), &sax,
                                   nlohmann::json::input_format_t::json, true);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return std::move(sax.feed);
}

const FeedPilot* find_pilot(const Feed& feed, std::string_view callsign) {
  const std::string wanted = normalise_callsign(callsign);
  for (const FeedPilot& pilot : feed.pilots) {
    if (normalise_callsign(pilot.callsign) == wanted) return &pilot;
  }
  return nullptr;
}

}  // namespace tarnel::netfeed
