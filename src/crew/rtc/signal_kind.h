#pragma once
// The kinds of crew signals that travel through the airline server between two stations
// while their peer link is being made, and one outgoing signal of a link.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel {

enum class SignalKind : std::uint8_t { Offer = 0, Answer = 1, Candidate = 2, Bye = 3 };

// "offer", "answer", "candidate", "bye".
std::string_view signal_kind_text(SignalKind kind);
std::optional<SignalKind> parse_signal_kind(std::string_view text);

// One signal a link wants posted to its peer: the kind and the payload JSON text.
struct LinkSignal {
  SignalKind kind = SignalKind::Offer;
  std::string payload;
};

}  // namespace tarnel
