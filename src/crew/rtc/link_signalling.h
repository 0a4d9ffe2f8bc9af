#pragma once
// The payloads a link's signals carry, and the steps that apply the peer's signals to a
// link.
//
//   session description: {"type":"offer"|"answer"|...,"sdp":"..."}
//   candidate:           {"candidate":"candidate:...","sdpMid":"","sdpMLineIndex":0,
//                         "usernameFragment":null[,"url":"..."]}
//
// Remote candidates are checked before they reach the stack: one that does not read as a
// candidate line, or that points at an unspecified, multicast or broadcast address, is
// dropped, and so is everything past kMaxRemoteCandidates on one link.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crew/rtc/peer_link.h"
#include "crew/rtc/types.h"

namespace tarnel {

// "offer", "pranswer", "answer", "rollback"; "Unspecified" for an unset type.
std::string_view sdp_type_text(rtc::SdpType type);

std::string write_session_description(const rtc::SessionDescription& description);
// nullopt for anything but an object with a known type word and an sdp text.
std::optional<rtc::SessionDescription> read_session_description(std::string_view text);
// The payload of an offer signal, when it holds an offer this program can answer, as the
// WebRTC stack reads it (rtc::PeerConnectionFactory::check_offer); nullopt otherwise, and
// when the stack cannot be loaded. Loads the WebRTC module on first use: blocks.
std::optional<rtc::SessionDescription> read_offer(std::string_view text);

// The payload of a local candidate: sdpMid "", sdpMLineIndex 0, usernameFragment null.
std::string write_local_candidate(const rtc::IceCandidate& candidate);
std::optional<RemoteCandidate> read_candidate(std::string_view text);

// Whether a remote candidate line may be handed to the stack (see above).
bool acceptable_remote_candidate(std::string_view candidate);

// Applies the peer's offer, adds the held remote candidates, makes and applies the answer,
// queues it as an "answer" signal and releases the local candidates. False at the first
// step that fails (nothing is queued then).
boost::asio::awaitable<bool> answer_offer(std::shared_ptr<PeerLink> link,
                                          rtc::SessionDescription offer);

// Applies the peer's answer and adds the held remote candidates. False when the answer
// cannot be applied.
boost::asio::awaitable<bool> accept_answer(std::shared_ptr<PeerLink> link,
                                           rtc::SessionDescription answer);

// Adds the candidate at once when the remote description is applied, holds it otherwise.
// False when it was dropped (refused by the checks above, or by the stack).
boost::asio::awaitable<bool> add_remote_candidate(std::shared_ptr<PeerLink> link,
                                                  RemoteCandidate candidate);

// Marks the remote description applied and adds the held candidates in arrival order; at
// the first that fails the rest are dropped and the answer is false.
boost::asio::awaitable<bool> flush_remote_candidates(std::shared_ptr<PeerLink> link);

}  // namespace tarnel
