#pragma once
// The crew session records the airline server answers, read strictly: unknown keys are
// skipped, a key given twice, a missing required key, a number outside its field or an
// unknown enumeration word makes the whole answer unreadable (json::Error).
//
//   CrewSessionView view = json::read<CrewSessionView>(answer);
//   json::Value page = write_crew_session_view(view);   // keys in the record's order
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "crew/rtc/signal_kind.h"

namespace tarnel {

using MemberId = std::uint32_t;

// The seat numbers equal the sync engine's roles.
enum class CrewSeat : std::uint8_t { Host = 0, Copilot = 1, Observer = 2 };
enum class CrewSessionState : std::uint8_t { Open = 0, Ended = 1 };

// "HOST", "COPILOT", "OBSERVER".
const char* crew_seat_word(CrewSeat seat);
std::optional<CrewSeat> parse_crew_seat(std::string_view word);

struct CrewSessionMe {
  MemberId peer_id = 0;
  CrewSeat seat = CrewSeat::Observer;
  static CrewSessionMe from_json(const json::Value& v);
  friend bool operator==(const CrewSessionMe&, const CrewSessionMe&) = default;
};

struct CrewMemberView {
  MemberId peer_id = 0;
  CrewSeat seat = CrewSeat::Observer;
  std::string name;
  std::optional<std::int64_t> pilot_number;
  bool online = false;
  static CrewMemberView from_json(const json::Value& v);
  friend bool operator==(const CrewMemberView&, const CrewMemberView&) = default;
};

struct CrewSessionView {
  std::string id;
  std::string code;
  CrewSessionState state = CrewSessionState::Open;
  std::string aircraft_title;
  std::string profile_name;
  CrewSessionMe me;
  MemberId authority_peer = 0;
  std::vector<CrewMemberView> members;
  std::string created_at;
  std::optional<std::string> pirep_id;
  static CrewSessionView from_json(const json::Value& v);
  friend bool operator==(const CrewSessionView&, const CrewSessionView&) = default;
};

struct CrewInviteView {
  std::string id;
  std::string code;
  std::string host_name;
  std::string aircraft_title;
  std::string created_at;
  static CrewInviteView from_json(const json::Value& v);
  friend bool operator==(const CrewInviteView&, const CrewInviteView&) = default;
};

struct CrewMine {
  std::optional<CrewSessionView> session;
  std::vector<CrewInviteView> invites;
  static CrewMine from_json(const json::Value& v);
};

// One signal addressed to this station. A kind this program does not know reads as none:
// the signal is skipped, but its id still moves the poll cursor past it, so one such
// signal never hides the signals after it or the session's end.
struct CrewSignalIn {
  std::int64_t id = 0;
  MemberId from = 0;
  std::optional<SignalKind> kind;
  std::string payload;
  static CrewSignalIn from_json(const json::Value& v);
};

struct CrewSignals {
  std::vector<CrewSignalIn> signals;
  CrewSessionView session;
  static CrewSignals from_json(const json::Value& v);
};

// The front end's form of a session view: every key, absent values as null.
json::Value write_crew_session_view(const CrewSessionView& view);
json::Value write_crew_invite_view(const CrewInviteView& invite);

}  // namespace tarnel
