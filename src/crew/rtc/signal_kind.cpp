/*
 * Turns signal kinds into words and back; both functions must keep the same spellings for a kind
 * to survive the round trip.
 */
#include "crew/rtc/signal_kind.h"

namespace tarnel {

std::string_view signal_kind_text(SignalKind kind) {
  switch (kind) {
    case SignalKind::Offer:
      return "offer";
    case SignalKind::Answer:
      return "answer";
    case SignalKind::Candidate:
      return "candidate";
    case SignalKind::Bye:
      return "bye";
  }
  // Reached only by a value outside the enumerators, such as one cast from 7.
  return "bye";
}

std::optional<SignalKind> parse_signal_kind(std::string_view text) {
  // Matches are exact, case included: "Offer" gives nullopt.
  if (text == "offer") return SignalKind::Offer;
  if (text == "answer") return SignalKind::Answer;
  if (text == "candidate") return SignalKind::Candidate;
  if (text == "bye") return SignalKind::Bye;
  return std::nullopt;
}

}  // namespace tarnel
