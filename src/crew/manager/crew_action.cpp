/*
 * Reads the JSON argument of a crew action into a CrewAction, or gives back a sentence saying why
 * it cannot be read. The word under "kind" is looked up first and decides which other keys are
 * read; keys the kind has no use for are ignored. Inside the switch a bad field is thrown as
 * Refused, and read_crew_action catches it and returns its text.
 */
#include "crew/manager/crew_action.h"

#include <array>
#include <limits>
#include <utility>

#include "base/json_reader.h"

namespace tarnel {
namespace {

using Kind = CrewAction::Kind;

constexpr std::array<std::pair<const char*, Kind>, 9> kKinds{{
    {"offerControl", Kind::OfferControl},
    {"requestControl", Kind::RequestControl},
    {"acceptControl", Kind::AcceptControl},
    {"declineControl", Kind::DeclineControl},
    {"forceTake", Kind::ForceTake},
    {"setSeat", Kind::SetSeat},
    {"resync", Kind::Resync},
    {"copilotSet", Kind::CopilotSet},
    {"copilotFire", Kind::CopilotFire},
}};

struct Refused {
  std::string why;
};

const json::Value& field(const json::Value& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end()) throw Refused{std::string("missing field ") + key};
  return *it;
}

// Callers pass as max the limit of the type they cast to: 65535 for idx, the 32-bit limit for
// member ids. A missing key passes this catch as Refused, so it keeps its "missing field" wording.
std::uint64_t whole(const json::Value& v, const char* key, std::uint64_t max) {
  try {
    return json::detail::read_unsigned(field(v, key), max);
  } catch (const json::Error&) {
    throw Refused{std::string("invalid value for field ") + key};
  }
}

}  // namespace

std::variant<CrewAction, std::string> read_crew_action(const json::Value& value) {
  if (!value.is_object()) return std::string("expected an object");
  auto kind_it = value.find("kind");
  if (kind_it == value.end()) return std::string("missing field kind");
  if (!kind_it->is_string()) return std::string("unknown kind");
  CrewAction action;
  bool known = false;
  for (const auto& [word, kind] : kKinds) {
    if (*kind_it == word) {
      action.kind = kind;
      known = true;
    }
  }
  if (!known) return std::string("unknown kind");
  try {
    constexpr auto u32 = std::numeric_limits<std::uint32_t>::max();
    switch (action.kind) {
      case Kind::OfferControl:
        action.to = static_cast<MemberId>(whole(value, "to", u32));
        break;
      case Kind::SetSeat: {
        action.who = static_cast<MemberId>(whole(value, "who", u32));
        const json::Value& seat = field(value, "seat");
        auto parsed =
            seat.is_string() ? parse_crew_seat(seat.get_ref<const std::string&>()) : std::nullopt;
        // A seat that is not a string and an unknown word both arrive here as nullopt and get the
        // same sentence.
        if (!parsed) throw Refused{"invalid value for field seat"};
        action.seat = *parsed;
        break;
      }
      case Kind::CopilotSet: {
        action.idx = static_cast<std::uint16_t>(
            whole(value, "idx", std::numeric_limits<std::uint16_t>::max()));
        const json::Value& number = field(value, "value");
        // Whole numbers pass too: 1 is stored as 1.0.
        if (!number.is_number()) throw Refused{"invalid value for field value"};
        action.value = number.get<double>();
        break;
      }
      case Kind::CopilotFire:
        action.idx = static_cast<std::uint16_t>(
            whole(value, "idx", std::numeric_limits<std::uint16_t>::max()));
        break;
      // The remaining kinds carry no fields, so the action keeps its defaults.
      default:
        break;
    }
  } catch (const Refused& r) {
    return r.why;
  }
  return action;
}

}  // namespace tarnel
