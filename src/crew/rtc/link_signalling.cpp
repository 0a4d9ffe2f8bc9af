#include "crew/rtc/link_signalling.h"

#include <arpa/inet.h>

#include <cstring>
#include <utility>
#include <vector>

#include "base/json.h"
#include "crew/rtc/webrtc_module.h"

namespace tarnel {

std::string_view sdp_type_text(rtc::SdpType type) {
  switch (type) {
    case rtc::SdpType::Unspecified:
      return "Unspecified";
    case rtc::SdpType::Offer:
      return "offer";
    case rtc::SdpType::PrAnswer:
      return "pranswer";
    case rtc::SdpType::Answer:
      return "answer";
    case rtc::SdpType::Rollback:
      return "rollback";
  }
  return "Unspecified";
}

std::string write_session_description(const rtc::SessionDescription& description) {
  json::Value v = json::Value::object();
  v["type"] = std::string(sdp_type_text(description.type));
  v["sdp"] = description.sdp;
  return json::dump(v);
}

std::optional<rtc::SessionDescription> read_session_description(std::string_view text) {
  auto v = json::try_parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  auto type = v->find("type");
  auto sdp = v->find("sdp");
  if (type == v->end() || sdp == v->end() || !type->is_string() || !sdp->is_string()) {
    return std::nullopt;
  }
  const auto& word = type->get_ref<const std::string&>();
  rtc::SessionDescription out;
  if (word == "offer") {
    out.type = rtc::SdpType::Offer;
  } else if (word == "pranswer") {
    out.type = rtc::SdpType::PrAnswer;
  } else if (word == "answer") {
    out.type = rtc::SdpType::Answer;
  } else if (word == "rollback") {
    out.type = rtc::SdpType::Rollback;
  } else if (word == "Unspecified") {
    out.type = rtc::SdpType::Unspecified;
  } else {
    return std::nullopt;
  }
  out.sdp = sdp->get<std::string>();
  return out;
}

std::optional<rtc::SessionDescription> read_offer(std::string_view text) {
  auto offer = read_session_description(text);
  if (!offer || offer->type != rtc::SdpType::Offer) return std::nullopt;
  auto factory = rtc::webrtc_factory();
  if (!factory.ok() || !(*factory)->check_offer(*offer).ok()) return std::nullopt;
  return offer;
}

std::string write_local_candidate(const rtc::IceCandidate& candidate) {
  json::Value v = json::Value::object();
  v["candidate"] = candidate.candidate;
  v["sdpMid"] = "";
  v["sdpMLineIndex"] = 0;
  v["usernameFragment"] = nullptr;
  return json::dump(v);
}

std::optional<RemoteCandidate> read_candidate(std::string_view text) {
  auto v = json::try_parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  RemoteCandidate out;
  auto candidate = v->find("candidate");
  if (candidate == v->end() || !candidate->is_string()) return std::nullopt;
  out.candidate = candidate->get<std::string>();
  auto optional_text = [&](const char* key, std::optional<std::string>& into) {
    auto it = v->find(key);
    if (it == v->end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  if (!optional_text("sdpMid", out.sdp_mid) ||
      !optional_text("usernameFragment", out.username_fragment) || !optional_text("url", out.url)) {
    return std::nullopt;
  }
  auto index = v->find("sdpMLineIndex");
  if (index != v->end() && !index->is_null()) {
    if (!index->is_number_unsigned() || index->get<std::uint64_t>() > 65535) return std::nullopt;
    out.sdp_mline_index = static_cast<std::uint32_t>(index->get<std::uint64_t>());
  }
  return out;
}

namespace {

std::vector<std::string_view> split_spaces(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// Addresses no connectivity check may be sent to.
bool forbidden_address(std::string_view text) {
  std::string address(text);
  unsigned char v4[4];
  if (inet_pton(AF_INET, address.c_str(), v4) == 1) {
    bool unspecified = v4[0] == 0;            // 0.0.0.0/8
    bool multicast = (v4[0] & 0xF0) == 0xE0;  // 224.0.0.0/4
    bool broadcast = std::memcmp(v4, "\xFF\xFF\xFF\xFF", 4) == 0;
    return unspecified || multicast || broadcast;
  }
  unsigned char v6[16];
  if (inet_pton(AF_INET6, address.c_str(), v6) == 1) {
    static const unsigned char zero[16] = {};
    static const unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(v6, zero, 16) == 0) return true;  // ::
    if (v6[0] == 0xFF) return true;                   // ff00::/8
    if (std::memcmp(v6, mapped_prefix, 12) == 0) {    // ::ffff:a.b.c.d
      char mapped[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, v6 + 12, mapped, sizeof mapped);
      return forbidden_address(mapped);
    }
    return false;
  }
  return false;  // a host name (mDNS): left to the stack
}

}  // namespace

bool acceptable_remote_candidate(std::string_view candidate) {
  if (candidate.rfind("a=", 0) == 0) candidate.remove_prefix(2);
  if (candidate.rfind("candidate:", 0) != 0) return false;
  candidate.remove_prefix(std::strlen("candidate:"));
  // foundation component transport priority address port "typ" type ...
  auto fields = split_spaces(candidate);
  if (fields.size() < 8 || fields[6] != "typ") return false;
  return !forbidden_address(fields[4]);
}

namespace {

rtc::IceCandidate to_ice_candidate(const RemoteCandidate& c) {
  // One m-line carries everything: an index the peer did not give is 0.
  return rtc::IceCandidate{c.candidate, c.sdp_mid.value_or(""), c.sdp_mline_index.value_or(0)};
}

}  // namespace

boost::asio::awaitable<bool> flush_remote_candidates(std::shared_ptr<PeerLink> link) {
  std::vector<RemoteCandidate> held;
  {
    std::lock_guard lock(link->remote_candidates_mutex);
    link->remote_description_set.store(true);
    held.swap(link->held_remote_candidates);
  }
  for (const auto& c : held) {
    rtc::IceCandidate ice = to_ice_candidate(c);
    auto added = co_await link->peer_connection()->add_ice_candidate(std::move(ice));
    if (!added.ok()) co_return false;
  }
  co_return true;
}

boost::asio::awaitable<bool> add_remote_candidate(std::shared_ptr<PeerLink> link,
                                                  RemoteCandidate candidate) {
  if (candidate.candidate.empty()) co_return true;  // end of candidates: nothing to add
  if (!acceptable_remote_candidate(candidate.candidate)) co_return false;
  {
    std::lock_guard lock(link->remote_candidates_mutex);
    if (link->remote_candidates_taken >= kMaxRemoteCandidates) co_return false;
    ++link->remote_candidates_taken;
    if (!link->remote_description_set.load()) {
      link->held_remote_candidates.push_back(std::move(candidate));
      co_return true;
    }
  }
  rtc::IceCandidate ice = to_ice_candidate(candidate);
  auto added = co_await link->peer_connection()->add_ice_candidate(std::move(ice));
  co_return added.ok();
}

boost::asio::awaitable<bool> answer_offer(std::shared_ptr<PeerLink> link,
                                          rtc::SessionDescription offer) {
  const auto& pc = link->peer_connection();
  auto applied = co_await pc->set_remote_description(std::move(offer));
  if (!applied.ok()) co_return false;
  bool flushed = co_await flush_remote_candidates(link);
  if (!flushed) co_return false;
  auto answer = co_await pc->create_answer();
  if (!answer.ok()) co_return false;
  rtc::SessionDescription local = *answer;
  auto set = co_await pc->set_local_description(std::move(local));
  if (!set.ok()) co_return false;
  auto& shared = *link->shared();
  shared.signals.send(LinkSignal{SignalKind::Answer, write_session_description(*answer)});
  release_local_candidates(shared);
  co_return true;
}

boost::asio::awaitable<bool> accept_answer(std::shared_ptr<PeerLink> link,
                                           rtc::SessionDescription answer) {
  auto applied = co_await link->peer_connection()->set_remote_description(std::move(answer));
  if (!applied.ok()) co_return false;
  co_await flush_remote_candidates(link);
  co_return true;
}

}  // namespace tarnel
