#include "crew/rtc/peer_connection.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/nice/nice.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "base/c_callback.h"
#include "base/clock.h"
#include "base/program_version.h"
#include "crew/rtc/data_channel_internal.h"
#include "crew/rtc/glib_handover.h"
#include "crew/rtc/guarded_strand.h"
#include "crew/rtc/ice_url.h"
#include "crew/rtc/rtc_loop.h"
#include "crew/rtc/webrtc_handle.h"
#include "crew/rtc/webrtc_module.h"

namespace tarnel::rtc {
namespace {

using detail::GstDataChannel;

// When the last packet arrived, on the link's clock (the machine's steady time without one):
// the receiving threads mark it and the loop thread reads how long ago that was. Silence is
// judged on the same clock as the link's pings, so a link whose clock a test moves is never
// found silent for real time that its clock did not see pass.
class InboundStamp {
 public:
  explicit InboundStamp(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}
  void mark() { at_.store(now().count()); }
  std::chrono::nanoseconds silent_for() const {
    return now() - std::chrono::nanoseconds(at_.load());
  }

 private:
  std::chrono::nanoseconds now() const {
    const auto at = clock_ ? clock_->now().time_since_epoch()
                           : std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at);
  }

  std::shared_ptr<Clock> clock_;
  std::atomic<std::int64_t> at_{0};
};

struct Impl : std::enable_shared_from_this<Impl> {
  Impl(boost::asio::any_io_executor executor, std::shared_ptr<PeerConnectionObserver> obs)
      : strand(executor), observer(std::move(obs)) {}

  ~Impl() {
    end_channel_streams();
    if (pipeline) {
      auto p = std::make_shared<GObjectHandle<GstElement>>(std::move(pipeline));
      GstElement* element = webrtc;
      detail::run_on_loop([p, element] { release_and_tear_down(std::move(*p), element); });
    }
  }

  static void tear_down(GObjectHandle<GstElement> pipeline) {
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  }

  // Loop thread. Gives the relay allocations of the ICE agent back to their TURN servers
  // first (each one refreshed with a lifetime of zero), then stops the pipeline; without
  // this step a server keeps every allocation of a closed link until it expires.
  static void release_and_tear_down(GObjectHandle<GstElement> pipeline, GstElement* webrtc);

  // Hands one observer call to the runtime, keeping the stack's order.
  template <class F>
  void deliver(F call) {
    if (closed.load()) return;
    auto self = shared_from_this();
    strand.post([self, call = std::move(call)]() mutable {
      if (self->closed.load()) return;
      call(*self->observer);
    });
  }

  // Channels are held until the peer's certificate has been checked: no message of an
  // unauthenticated peer gets through.
  void keep_channel(const std::shared_ptr<GstDataChannel>& channel) {
    auto weak = channel->core();
    {
      std::lock_guard lock(channels_mutex);
      channels.push_back(weak);
    }
    auto core = weak.lock();
    if (!core) return;
    if (peer.load() == Peer::Verified) detail::release_channel_events(*core);
    if (peer.load() == Peer::Refused) detail::end_channel_stream(*core);
  }

  std::vector<std::shared_ptr<GstDataChannel::Core>> live_channels() {
    std::lock_guard lock(channels_mutex);
    std::vector<std::shared_ptr<GstDataChannel::Core>> out;
    for (auto& weak : channels) {
      if (auto core = weak.lock()) out.push_back(std::move(core));
    }
    return out;
  }

  void end_channel_streams() {
    std::vector<std::weak_ptr<GstDataChannel::Core>> all;
    {
      std::lock_guard lock(channels_mutex);
      all.swap(channels);
    }
    for (auto& weak : all) {
      if (auto core = weak.lock()) detail::end_channel_stream(*core);
    }
  }

  // The loop thread may hold the last reference after the runtime is gone (a job or a
  // signal handler still running when its task was destroyed).
  detail::GuardedStrand strand;
  std::shared_ptr<PeerConnectionObserver> observer;
  std::chrono::milliseconds silence_timeout{0};
  // When the last packet arrived, written by the receiving threads.
  std::shared_ptr<InboundStamp> last_inbound;
  std::atomic<bool> connected{false};
  bool watching = false;  // loop thread
  // The peer's certificate fingerprint from its description ("sha-256", digest bytes).
  std::mutex fingerprint_mutex;
  std::string fingerprint_hash;
  std::vector<unsigned char> fingerprint;
  enum class Peer : int { Unchecked, Verified, Refused };
  std::atomic<Peer> peer{Peer::Unchecked};
  bool checking = false;  // loop thread
  // Loop thread only. Null once closed.
  GObjectHandle<GstElement> pipeline;
  GstElement* webrtc = nullptr;  // owned by the pipeline
  std::atomic<bool> closed{false};
  std::mutex channels_mutex;
  std::vector<std::weak_ptr<GstDataChannel::Core>> channels;
};

constexpr const char* kClosed = "The peer connection is closed.";
constexpr const char* kStopped = "The WebRTC stack stopped.";

using Done = Result<void, std::string>;

std::shared_ptr<Impl> lock_impl(gpointer user_data) {
  detail::TakenOver taken(user_data);
  return static_cast<std::weak_ptr<Impl>*>(user_data)->lock();
}

void free_weak(gpointer data, GClosure*) {
  detail::taken_back(data);
  delete static_cast<std::weak_ptr<Impl>*>(data);
}

void connect(GstElement* element, const char* signal, GCallback callback,
             const std::shared_ptr<Impl>& impl) {
  auto* weak = new std::weak_ptr<Impl>(impl);
  detail::handed_over(weak);
  g_signal_connect_data(element, signal, callback, weak, free_weak, GConnectFlags(0));
}

// --- closing (loop thread) ---------------------------------------------------------------

// The pipeline of a closing connection, stopped once its ICE agent has released its relay
// allocations, or after kReleaseLimitMs at the latest (a TURN server that does not answer
// holds nothing up for longer).
struct ClosingPipeline {
  GObjectHandle<GstElement> pipeline;
  bool stopped = false;

  void stop() {
    if (stopped) return;
    stopped = true;
    Impl::tear_down(std::move(pipeline));
  }
};

constexpr unsigned kReleaseLimitMs = 2000;

void free_closing(gpointer data) {
  detail::taken_back(data);
  delete static_cast<std::shared_ptr<ClosingPipeline>*>(data);
}

void on_relays_released(GObject*, GAsyncResult*, gpointer data) {
  {
    detail::TakenOver taken(data);
    (*static_cast<std::shared_ptr<ClosingPipeline>*>(data))->stop();
  }
  free_closing(data);
}

void Impl::release_and_tear_down(GObjectHandle<GstElement> pipeline, GstElement* webrtc) {
  GObjectHandle<NiceAgent> agent;
  if (webrtc) {
    auto ice = object_property<GstWebRTCICE>(webrtc, "ice-agent");
    if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice.get()), "agent")) {
      agent = object_property<NiceAgent>(ice.get(), "agent");
    }
  }
  if (!agent) {
    tear_down(std::move(pipeline));
    return;
  }
  auto closing = std::make_shared<ClosingPipeline>();
  closing->pipeline = std::move(pipeline);
  // The agent answers on this thread's context, the loop's.
  auto* data = new std::shared_ptr<ClosingPipeline>(closing);
  detail::handed_over(data);
  nice_agent_close_async(agent.get(), on_relays_released, data);
  detail::run_on_loop_after(kReleaseLimitMs, [closing] { closing->stop(); });
}

// --- states -----------------------------------------------------------------------------

PeerConnectionState to_state(GstWebRTCPeerConnectionState s) {
  switch (s) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
      return PeerConnectionState::New;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      return PeerConnectionState::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return PeerConnectionState::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return PeerConnectionState::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return PeerConnectionState::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return PeerConnectionState::Closed;
  }
  return PeerConnectionState::New;
}

IceConnectionState to_state(GstWebRTCICEConnectionState s) {
  switch (s) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
      return IceConnectionState::New;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      return IceConnectionState::Checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
      return IceConnectionState::Connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
      return IceConnectionState::Completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
      return IceConnectionState::Failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
      return IceConnectionState::Disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
      return IceConnectionState::Closed;
  }
  return IceConnectionState::New;
}

IceGatheringState to_state(GstWebRTCICEGatheringState s) {
  switch (s) {
    case GST_WEBRTC_ICE_GATHERING_STATE_NEW:
      return IceGatheringState::New;
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING:
      return IceGatheringState::Gathering;
    case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE:
      return IceGatheringState::Complete;
  }
  return IceGatheringState::New;
}

SignalingState to_state(GstWebRTCSignalingState s) {
  switch (s) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE:
      return SignalingState::Stable;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED:
      return SignalingState::Closed;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER:
      return SignalingState::HaveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER:
      return SignalingState::HaveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER:
      return SignalingState::HaveLocalPranswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER:
      return SignalingState::HaveRemotePranswer;
  }
  return SignalingState::Stable;
}

// --- signal handlers (any of the stack's threads) ----------------------------------------

void on_negotiation_needed(GstElement*, gpointer user_data) {
  guard_callback("the negotiation-needed signal", [&] {
    if (auto impl = lock_impl(user_data)) {
      impl->deliver([](PeerConnectionObserver& o) { o.on_negotiation_needed(); });
    }
  });
}

void on_ice_candidate(GstElement*, guint mline, gchar* text, gpointer user_data) {
  guard_callback("the ICE candidate signal", [&] {
    auto impl = lock_impl(user_data);
    if (!impl || !text) return;
    std::string candidate = text;
    if (candidate.rfind("a=", 0) == 0) candidate.erase(0, 2);
    if (candidate.empty()) return;  // end of candidates
    IceCandidate c{std::move(candidate), "", mline};
    impl->deliver([c = std::move(c)](PeerConnectionObserver& o) mutable {
      o.on_ice_candidate(std::move(c));
    });
  });
}

void start_silence_watch(std::shared_ptr<Impl> impl);
void check_peer_certificate(std::shared_ptr<Impl> impl, int attempt);

void on_connection_state(GObject* object, GParamSpec*, gpointer user_data) {
  guard_callback("the connection state signal", [&] {
    auto impl = lock_impl(user_data);
    if (!impl) return;
    GstWebRTCPeerConnectionState s = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(object, "connection-state", &s, nullptr);
    auto state = to_state(s);
    impl->connected.store(state == PeerConnectionState::Connected);
    if (state == PeerConnectionState::Connected) {
      detail::run_on_loop([impl] { check_peer_certificate(impl, 0); });
    }
    if (state == PeerConnectionState::Connected && impl->silence_timeout.count() > 0) {
      detail::run_on_loop([impl] { start_silence_watch(impl); });
    }
    impl->deliver([state](PeerConnectionObserver& o) { o.on_connection_state(state); });
  });
}

// Hands a state property's new value to the observer.
template <class GstState, class Report>
void notify_state(GObject* object, const char* property, gpointer user_data, Report report) {
  guard_callback(property, [&] {
    auto impl = lock_impl(user_data);
    if (!impl) return;
    GstState s{};
    g_object_get(object, property, &s, nullptr);
    auto state = to_state(s);
    impl->deliver([state, report](PeerConnectionObserver& o) { (o.*report)(state); });
  });
}

void on_ice_connection_state(GObject* object, GParamSpec*, gpointer user_data) {
  notify_state<GstWebRTCICEConnectionState>(object, "ice-connection-state", user_data,
                                            &PeerConnectionObserver::on_ice_connection_state);
}

void on_ice_gathering_state(GObject* object, GParamSpec*, gpointer user_data) {
  notify_state<GstWebRTCICEGatheringState>(object, "ice-gathering-state", user_data,
                                           &PeerConnectionObserver::on_ice_gathering_state);
}

void on_signaling_state(GObject* object, GParamSpec*, gpointer user_data) {
  notify_state<GstWebRTCSignalingState>(object, "signaling-state", user_data,
                                        &PeerConnectionObserver::on_signaling_state);
}

void on_data_channel(GstElement*, GstWebRTCDataChannel* channel, gpointer user_data) {
  guard_callback("the data channel signal", [&] {
    auto impl = lock_impl(user_data);
    if (!impl || !channel) return;
    auto wrapped = detail::wrap_data_channel(channel, true);
    impl->keep_channel(wrapped);
    impl->deliver([wrapped](PeerConnectionObserver& o) { o.on_data_channel(wrapped); });
  });
}

// --- silence watch (loop thread) ---------------------------------------------------------

GstPadProbeReturn on_inbound_packet(GstPad*, GstPadProbeInfo*, gpointer data) noexcept {
  detail::TakenOver taken(data);
  static_cast<std::shared_ptr<InboundStamp>*>(data)->get()->mark();
  return GST_PAD_PROBE_OK;
}

void free_stamp(gpointer data) {
  detail::taken_back(data);
  delete static_cast<std::shared_ptr<InboundStamp>*>(data);
}

// Every packet the ICE agent hands on (everything but its own STUN traffic) leaves through
// the src pad of a nicesrc inside the element.
void watch_inbound_packets(GstElement* webrtc, const std::shared_ptr<InboundStamp>& stamp) {
  GstIteratorHandle it(gst_bin_iterate_recurse(GST_BIN(webrtc)));
  GValueHolder item;
  bool done = false;
  while (!done) {
    switch (gst_iterator_next(it.get(), item.get())) {
      case GST_ITERATOR_OK: {
        auto* element = GST_ELEMENT(g_value_get_object(item.get()));
        GstElementFactory* factory = gst_element_get_factory(element);
        const char* name = factory ? gst_plugin_feature_get_name(factory) : nullptr;
        if (name && std::string_view(name) == "nicesrc") {
          if (GObjectHandle<GstPad> pad{gst_element_get_static_pad(element, "src")}) {
            auto* probe_stamp = new std::shared_ptr<InboundStamp>(stamp);
            detail::handed_over(probe_stamp);
            gst_pad_add_probe(
                pad.get(),
                GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                on_inbound_packet, probe_stamp, free_stamp);
          }
        }
        g_value_reset(item.get());
        break;
      }
      case GST_ITERATOR_RESYNC:
        gst_iterator_resync(it.get());
        break;
      case GST_ITERATOR_ERROR:
      case GST_ITERATOR_DONE:
        done = true;
        break;
    }
  }
}

void silence_tick(std::weak_ptr<Impl> weak) {
  constexpr unsigned kTickMs = 250;
  auto impl = weak.lock();
  if (!impl || impl->closed.load() || !impl->webrtc) return;
  if (impl->connected.load()) {
    if (impl->last_inbound->silent_for() > impl->silence_timeout) {
      impl->connected.store(false);
      impl->deliver([](PeerConnectionObserver& o) {
        o.on_connection_state(PeerConnectionState::Disconnected);
      });
      return;
    }
  }
  detail::run_on_loop_after(kTickMs, [weak] { silence_tick(weak); });
}

void start_silence_watch(std::shared_ptr<Impl> impl) {
  if (impl->watching || !impl->webrtc) return;
  impl->watching = true;
  impl->last_inbound->mark();
  watch_inbound_packets(impl->webrtc, impl->last_inbound);
  silence_tick(impl);
}

// --- peer certificate (loop thread) ------------------------------------------------------

// The digest of a PEM certificate with the named hash ("sha-256"); empty when either cannot
// be read.
std::vector<unsigned char> certificate_digest(const char* pem, const std::string& hash) {
  std::string name;
  for (char c : hash) {
    if (c != '-') name.push_back(c);
  }
  const EVP_MD* md = EVP_get_digestbyname(name.c_str());
  if (!md || !pem) return {};
  CHandle<BIO, BIO_free_all> bio(BIO_new_mem_buf(pem, -1));
  if (!bio) return {};
  CHandle<X509, X509_free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return {};
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(cert.get(), md, out, &length) != 1) return {};
  return std::vector<unsigned char>(out, out + length);
}

// The certificate the peer presented in the DTLS handshake, as PEM; empty until known.
std::string remote_certificate(GstElement* webrtc) {
  auto sctp = object_property<GstWebRTCSCTPTransport>(webrtc, "sctp-transport");
  if (!sctp) return {};
  auto dtls = object_property<GstWebRTCDTLSTransport>(sctp.get(), "transport");
  if (!dtls) return {};
  GCharHandle text = string_property(dtls.get(), "remote-certificate");
  return text ? std::string(text.get()) : std::string();
}

// The stack completes the DTLS handshake with any certificate: the one the peer presented
// must be the one its description announced, or the connection is given up before any of
// its messages is handed on.
void check_peer_certificate(std::shared_ptr<Impl> impl, int attempt) {
  constexpr int kStepMs = 20;
  constexpr int kAttempts = 100;
  if (impl->closed.load() || !impl->webrtc || impl->peer.load() != Impl::Peer::Unchecked) return;
  if (attempt == 0) {
    if (impl->checking) return;
    impl->checking = true;
  }
  std::string pem = remote_certificate(impl->webrtc);
  if (pem.empty() && attempt < kAttempts) {
    detail::run_on_loop_after(kStepMs,
                              [impl, attempt] { check_peer_certificate(impl, attempt + 1); });
    return;
  }
  bool verified = false;
  {
    std::lock_guard lock(impl->fingerprint_mutex);
    auto digest = certificate_digest(pem.c_str(), impl->fingerprint_hash);
    verified = !digest.empty() && digest.size() == impl->fingerprint.size() &&
               CRYPTO_memcmp(digest.data(), impl->fingerprint.data(), digest.size()) == 0;
  }
  if (verified) {
    impl->peer.store(Impl::Peer::Verified);
    for (auto& core : impl->live_channels()) detail::release_channel_events(*core);
    return;
  }
  impl->peer.store(Impl::Peer::Refused);
  impl->end_channel_streams();
  impl->connected.store(false);
  impl->deliver(
      [](PeerConnectionObserver& o) { o.on_connection_state(PeerConnectionState::Failed); });
  // Stop talking to that peer at once.
  gst_element_set_state(impl->pipeline.get(), GST_STATE_NULL);
}

// --- configuration (loop thread) ---------------------------------------------------------

bool has_property(gpointer object, const char* name) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(object), name) != nullptr;
}

void configure_ice_servers(GstElement* webrtc, const Configuration& config) {
  bool have_stun = false;
  for (const IceServer& server : config.ice_servers) {
    for (const std::string& text : server.urls) {
      auto url = parse_ice_url(text);
      if (!url) continue;
      switch (url->scheme) {
        case IceUrlScheme::Stun:
          // The ICE agent takes one STUN server: the first one listed.
          if (!have_stun) {
            std::string uri = webrtcbin_stun_uri(*url);
            g_object_set(webrtc, "stun-server", uri.c_str(), nullptr);
            have_stun = true;
          }
          break;
        case IceUrlScheme::Turn: {
          std::string uri = webrtcbin_turn_uri(*url, server.username, server.credential);
          gboolean added = FALSE;
          g_signal_emit_by_name(webrtc, "add-turn-server", uri.c_str(), &added);
          break;
        }
        case IceUrlScheme::Stuns:
        case IceUrlScheme::Turns:
          // The ICE agent speaks no TLS to these servers; the credentials are not sent
          // over plain TCP instead.
          break;
      }
    }
  }
}

void configure_ice_agent(GstElement* webrtc, const Configuration& config) {
  auto ice = object_property<GstWebRTCICE>(webrtc, "ice-agent");
  if (!ice) return;
  // Candidate gathering keeps the stack's defaults: UDP and TCP host candidates, and
  // relayed ones through every TURN server of the list.
  if (!config.local_addresses.empty() && has_property(ice.get(), "agent")) {
    if (auto agent = object_property<NiceAgent>(ice.get(), "agent")) {
      for (const std::string& text : config.local_addresses) {
        NiceAddress address;
        nice_address_init(&address);
        if (nice_address_set_from_string(&address, text.c_str())) {
          nice_agent_add_local_address(agent.get(), &address);
        }
      }
    }
  }
}

// --- promises ----------------------------------------------------------------------------

// The reply structure of a promise, owned: whoever holds it last frees it, also when the task
// that asked has been destroyed in the meantime.
using StackReply = Result<GstStructureHandle, std::string>;
using ReplySender = OneShotSender<StackReply>;

void free_reply_sender(gpointer data) {
  detail::taken_back(data);
  delete static_cast<ReplySender*>(data);
}

StackReply read_promise(GstPromise* promise) {
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
    return fail(std::string("The WebRTC stack dropped the request."));
  }
  const GstStructure* s = gst_promise_get_reply(promise);
  if (s && gst_structure_has_field(s, "error")) {
    GError* raw = nullptr;
    gst_structure_get(s, "error", G_TYPE_ERROR, &raw, nullptr);
    GErrorHandle error(raw);
    return fail(std::string(error_message(error, "The WebRTC stack failed.")));
  }
  return GstStructureHandle(s ? gst_structure_copy(s) : gst_structure_new_empty("reply"));
}

void on_promise_changed(GstPromise* promise, gpointer data) {
  detail::TakenOver taken(data);
  guard_callback("a reply of the WebRTC stack",
                 [&] { static_cast<ReplySender*>(data)->send(read_promise(promise)); });
}

GstPromiseHandle make_promise(ReplySender reply) {
  auto* sender = new ReplySender(std::move(reply));
  detail::handed_over(sender);
  return GstPromiseHandle(
      gst_promise_new_with_change_func(on_promise_changed, sender, free_reply_sender));
}

// Runs `emit(webrtc, promise)` on the loop thread and waits for the promise's reply.
template <class Emit>
boost::asio::awaitable<StackReply> ask_stack(std::shared_ptr<Impl> impl, Emit emit) {
  auto call = [impl, emit = std::move(emit)](ReplySender reply) mutable {
    if (!impl->webrtc) {
      reply.send(fail(std::string(kClosed)));
      return;
    }
    GstPromiseHandle promise = make_promise(std::move(reply));
    emit(impl->webrtc, promise.get());
  };
  auto got = co_await detail::ask_loop<StackReply>(std::move(call));
  if (!got) co_return fail(std::string(kStopped));
  co_return std::move(*got);
}

GstWebRTCSDPType to_gst(SdpType type) {
  switch (type) {
    case SdpType::Offer:
      return GST_WEBRTC_SDP_TYPE_OFFER;
    case SdpType::PrAnswer:
      return GST_WEBRTC_SDP_TYPE_PRANSWER;
    case SdpType::Answer:
      return GST_WEBRTC_SDP_TYPE_ANSWER;
    case SdpType::Rollback:
      return GST_WEBRTC_SDP_TYPE_ROLLBACK;
    case SdpType::Unspecified:
      break;
  }
  return GstWebRTCSDPType(0);
}

SdpType from_gst(GstWebRTCSDPType type) {
  switch (type) {
    case GST_WEBRTC_SDP_TYPE_OFFER:
      return SdpType::Offer;
    case GST_WEBRTC_SDP_TYPE_PRANSWER:
      return SdpType::PrAnswer;
    case GST_WEBRTC_SDP_TYPE_ANSWER:
      return SdpType::Answer;
    case GST_WEBRTC_SDP_TYPE_ROLLBACK:
      return SdpType::Rollback;
  }
  return SdpType::Unspecified;
}

Result<SessionDescription, std::string> read_description(const GstStructure* reply,
                                                         const char* field) {
  GstWebRTCSessionDescription* raw = nullptr;
  gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr);
  SessionDescriptionHandle desc(raw);
  if (!desc || !desc->sdp) return fail(std::string("The WebRTC stack made no description."));
  GCharHandle text(gst_sdp_message_as_text(desc->sdp));
  return SessionDescription{from_gst(desc->type), text ? text.get() : ""};
}

boost::asio::awaitable<Result<SessionDescription, std::string>> make_description(
    std::shared_ptr<Impl> impl, const char* signal, const char* field) {
  auto emit = [signal](GstElement* webrtc, GstPromise* promise) {
    g_signal_emit_by_name(webrtc, signal, nullptr, promise);
  };
  auto reply = co_await ask_stack(std::move(impl), std::move(emit));
  if (!reply.ok()) co_return fail(std::move(reply).error());
  co_return read_description(reply->get(), field);
}

// The first "a=fingerprint:<hash> <hex>" of an SDP text (session or media level).
bool read_fingerprint(const std::string& sdp, std::string& hash,
                      std::vector<unsigned char>& digest) {
  std::size_t at = 0;
  while ((at = sdp.find("a=fingerprint:", at)) != std::string::npos) {
    if (at != 0 && sdp[at - 1] != '\n') {
      ++at;
      continue;
    }
    std::size_t end = sdp.find_first_of("\r\n", at);
    std::string line =
        sdp.substr(at + 14, end == std::string::npos ? std::string::npos : end - at - 14);
    std::size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    hash.clear();
    for (char c : line.substr(0, space)) {
      hash.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    digest.clear();
    std::string hex = line.substr(space + 1);
    for (std::size_t i = 0; i < hex.size();) {
      if (i + 2 > hex.size() || !std::isxdigit(static_cast<unsigned char>(hex[i])) ||
          !std::isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
        return false;
      }
      digest.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      i += 2;
      if (i < hex.size() && hex[i] != ':') return false;
      if (i < hex.size()) ++i;
    }
    return !digest.empty();
  }
  return false;
}

// Whether an application m-line carries the data channels: SCTP over DTLS with the
// "webrtc-datachannel" format, as every offer that makes data channels has it.
bool is_data_channel_media(const GstSDPMedia* media) {
  auto text = [](const gchar* value) { return std::string_view(value ? value : ""); };
  if (text(gst_sdp_media_get_media(media)) != "application") return false;
  const std::string_view proto = text(gst_sdp_media_get_proto(media));
  if (proto != "UDP/DTLS/SCTP" && proto != "TCP/DTLS/SCTP") return false;
  for (guint i = 0; i < gst_sdp_media_formats_len(media); ++i) {
    const gchar* format = gst_sdp_media_get_format(media, i);
    if (format && std::string_view(format) == "webrtc-datachannel") return true;
  }
  return false;
}

Done check_offer_description(const SessionDescription& description) {
  if (description.type != SdpType::Offer) {
    return fail(std::string("The description is not an offer."));
  }
  // Applying reads the text up to its first NUL: one with a NUL in it is not read whole.
  if (description.sdp.empty() || description.sdp.find('\0') != std::string::npos) {
    return fail(std::string("The description is not valid SDP."));
  }
  SdpMessageHandle sdp;
  GstSDPResult made = gst_sdp_message_new(out_ptr(sdp));  // the handle is set after this line
  if (made != GST_SDP_OK || !sdp) return fail(std::string("The description is not valid SDP."));
  const auto* bytes = reinterpret_cast<const guint8*>(description.sdp.data());
  if (gst_sdp_message_parse_buffer(bytes, static_cast<guint>(description.sdp.size()), sdp.get()) !=
      GST_SDP_OK) {
    return fail(std::string("The description is not valid SDP."));
  }
  bool data_channels = false;
  for (guint i = 0; i < gst_sdp_message_medias_len(sdp.get()); ++i) {
    data_channels = data_channels || is_data_channel_media(gst_sdp_message_get_media(sdp.get(), i));
  }
  if (!data_channels) return fail(std::string("The offer has no data channel section."));
  std::string hash;
  std::vector<unsigned char> digest;
  if (!read_fingerprint(description.sdp, hash, digest)) {
    return fail(std::string("The description names no certificate fingerprint."));
  }
  return Done();
}

boost::asio::awaitable<Done> apply_description(std::shared_ptr<Impl> impl, const char* signal,
                                               SessionDescription description) {
  bool remote = std::string_view(signal) == "set-remote-description";
  if (remote) {
    std::string hash;
    std::vector<unsigned char> digest;
    if (!read_fingerprint(description.sdp, hash, digest)) {
      co_return fail(std::string("The description names no certificate fingerprint."));
    }
    std::lock_guard lock(impl->fingerprint_mutex);
    impl->fingerprint_hash = std::move(hash);
    impl->fingerprint = std::move(digest);
  }
  GstWebRTCSDPType type = to_gst(description.type);
  if (type == GstWebRTCSDPType(0)) co_return fail(std::string("The description has no type."));
  SdpMessageHandle sdp;
  GstSDPResult parsed = gst_sdp_message_new_from_text(description.sdp.c_str(), out_ptr(sdp));
  if (parsed != GST_SDP_OK || !sdp)
    co_return fail(std::string("The description is not valid SDP."));
  // The description goes with the job to the loop thread and is freed by whichever lets go
  // of it last: this task may be destroyed before the loop has run the job.
  std::shared_ptr<GstWebRTCSessionDescription> desc(
      gst_webrtc_session_description_new(type, sdp.release()), gst_webrtc_session_description_free);
  auto emit = [signal, desc = std::move(desc)](GstElement* webrtc, GstPromise* promise) {
    g_signal_emit_by_name(webrtc, signal, desc.get(), promise);
  };
  auto reply = co_await ask_stack(std::move(impl), std::move(emit));
  if (!reply.ok()) co_return fail(std::move(reply).error());
  co_return Done();
}

// --- statistics --------------------------------------------------------------------------

CandidateType candidate_type(const char* type) {
  std::string_view t = type ? type : "";
  if (t == "host") return CandidateType::Host;
  if (t == "srflx") return CandidateType::ServerReflexive;
  if (t == "prflx") return CandidateType::PeerReflexive;
  if (t == "relay") return CandidateType::Relay;
  return CandidateType::Unknown;
}

std::string candidate_id(const char* prefix, const GstWebRTCICECandidateStats* c) {
  std::string id = prefix;
  id += c->ipaddr ? c->ipaddr : "";
  id += ':';
  id += std::to_string(c->port);
  id += '-';
  id += c->type ? c->type : "";
  return id;
}

// The selected pair through the data transport: SCTP -> DTLS -> ICE transport -> stream.
// webrtcbin's own statistics list no candidate pair when it carries data channels only.
void add_selected_pair(GstElement* webrtc, StatsReport& report,
                       std::chrono::steady_clock::time_point now) {
  auto sctp = object_property<GstWebRTCSCTPTransport>(webrtc, "sctp-transport");
  if (!sctp) return;
  auto dtls = object_property<GstWebRTCDTLSTransport>(sctp.get(), "transport");
  if (!dtls) return;
  auto transport = object_property<GstWebRTCICETransport>(dtls.get(), "transport");
  if (!transport) return;
  auto ice = object_property<GstWebRTCICE>(webrtc, "ice-agent");
  if (ice && GST_IS_WEBRTC_NICE_TRANSPORT(transport.get())) {
    auto* stream = GST_WEBRTC_NICE_TRANSPORT(transport.get())->stream;
    CandidateStatsHandle local;
    CandidateStatsHandle remote;
    bool selected =
        stream && gst_webrtc_ice_get_selected_pair(ice.get(), GST_WEBRTC_ICE_STREAM(stream),
                                                   out_ptr(local), out_ptr(remote));
    if (selected && local && remote) {
      StatsEntry l;
      l.type = StatsEntry::Type::LocalCandidate;
      l.id = candidate_id("L", local.get());
      l.timestamp = now;
      l.candidate_type = candidate_type(local->type);
      StatsEntry r;
      r.type = StatsEntry::Type::RemoteCandidate;
      r.id = candidate_id("R", remote.get());
      r.timestamp = now;
      r.candidate_type = candidate_type(remote->type);
      StatsEntry pair;
      pair.type = StatsEntry::Type::CandidatePair;
      pair.id = "CP" + l.id + "_" + r.id;
      pair.timestamp = now;
      pair.nominated = true;
      pair.local_candidate_id = l.id;
      pair.remote_candidate_id = r.id;
      report.entries.push_back(std::move(pair));
      report.entries.push_back(std::move(l));
      report.entries.push_back(std::move(r));
    }
  }
}

// Tears the connection down once every channel has reported close, or after a short
// grace period (loop thread).
void finish_close(std::shared_ptr<Impl> impl,
                  std::vector<std::shared_ptr<GstDataChannel::Core>> cores,
                  std::shared_ptr<OneShotSender<bool>> reply, int waited_ms) {
  constexpr int kStep = 10;
  constexpr int kGrace = 500;
  bool all_closed = true;
  for (auto& core : cores) all_closed = all_closed && detail::channel_stream_ended(*core);
  if (!all_closed && waited_ms < kGrace) {
    detail::run_on_loop_after(kStep, [impl, cores, reply, waited_ms]() mutable {
      finish_close(std::move(impl), std::move(cores), std::move(reply), waited_ms + kStep);
    });
    return;
  }
  if (impl->pipeline) {
    GstElement* webrtc = impl->webrtc;
    impl->webrtc = nullptr;
    Impl::release_and_tear_down(std::move(impl->pipeline), webrtc);
  }
  reply->send(true);
}

// --- GstPeerConnection -------------------------------------------------------------------

class GstPeerConnection final : public PeerConnection {
 public:
  explicit GstPeerConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  ~GstPeerConnection() override;
  GstPeerConnection(const GstPeerConnection&) = delete;
  GstPeerConnection& operator=(const GstPeerConnection&) = delete;

  boost::asio::awaitable<Result<std::shared_ptr<DataChannel>, std::string>> create_data_channel(
      std::string label, DataChannelInit init) override;
  boost::asio::awaitable<Result<SessionDescription, std::string>> create_offer() override;
  boost::asio::awaitable<Result<SessionDescription, std::string>> create_answer() override;
  boost::asio::awaitable<Done> set_local_description(SessionDescription description) override;
  boost::asio::awaitable<Done> set_remote_description(SessionDescription description) override;
  boost::asio::awaitable<Done> add_ice_candidate(IceCandidate candidate) override;
  boost::asio::awaitable<Result<StatsReport, std::string>> get_stats(
      std::chrono::steady_clock::time_point now) override;
  boost::asio::awaitable<void> close() override;

 private:
  std::shared_ptr<Impl> impl_;
};

class GstPeerConnectionFactory final : public PeerConnectionFactory {
 public:
  boost::asio::awaitable<Result<std::shared_ptr<PeerConnection>, std::string>> create(
      boost::asio::any_io_executor executor, Configuration config,
      std::shared_ptr<PeerConnectionObserver> observer) override;
  Done check_offer(const SessionDescription& description) override {
    return check_offer_description(description);
  }
};

}  // namespace

boost::asio::awaitable<Result<std::shared_ptr<PeerConnection>, std::string>>
GstPeerConnectionFactory::create(boost::asio::any_io_executor executor, Configuration config,
                                 std::shared_ptr<PeerConnectionObserver> observer) {
  if (!observer) observer = std::make_shared<PeerConnectionObserver>();
  auto impl = std::make_shared<Impl>(std::move(executor), std::move(observer));
  impl->silence_timeout = config.silence_timeout;
  impl->last_inbound = std::make_shared<InboundStamp>(config.clock);
  auto build = [impl, config = std::move(config)](OneShotSender<Done> reply) mutable {
    GObjectHandle<GstElement> pipeline = sink_object(gst_pipeline_new(nullptr));
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipeline || !webrtc) {
      sink_object(webrtc);  // a floating element nobody took
      reply.send(fail(std::string("The WebRTC element is not available.")));
      return;
    }
    gst_bin_add(GST_BIN(pipeline.get()), webrtc);
    // Nothing reads the pipeline's messages: keep its bus from collecting them.
    GObjectHandle<GstBus> bus(gst_element_get_bus(pipeline.get()));
    gst_bus_set_flushing(bus.get(), TRUE);

    configure_ice_servers(webrtc, config);
    if (config.ice_transport_policy == IceTransportPolicy::Relay) {
      g_object_set(webrtc, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
    }
    configure_ice_agent(webrtc, config);

    connect(webrtc, "on-negotiation-needed", G_CALLBACK(on_negotiation_needed), impl);
    connect(webrtc, "on-ice-candidate", G_CALLBACK(on_ice_candidate), impl);
    connect(webrtc, "notify::signaling-state", G_CALLBACK(on_signaling_state), impl);
    connect(webrtc, "notify::ice-connection-state", G_CALLBACK(on_ice_connection_state), impl);
    connect(webrtc, "notify::ice-gathering-state", G_CALLBACK(on_ice_gathering_state), impl);
    connect(webrtc, "notify::connection-state", G_CALLBACK(on_connection_state), impl);
    connect(webrtc, "on-data-channel", G_CALLBACK(on_data_channel), impl);

    // Data channels can only be made once the element runs.
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      Impl::tear_down(std::move(pipeline));
      reply.send(fail(std::string("The WebRTC element did not start.")));
      return;
    }
    impl->pipeline = std::move(pipeline);
    impl->webrtc = webrtc;
    reply.send(Done());
  };
  auto built = co_await detail::ask_loop<Done>(std::move(build));
  if (!built) co_return fail(std::string(kStopped));
  if (!built->ok()) co_return fail(built->error());
  co_return std::make_shared<GstPeerConnection>(std::move(impl));
}

GstPeerConnection::~GstPeerConnection() {
  // Observer calls stop with the owner; the stack is torn down when the last reference to
  // the state goes (a handler may still hold one for a moment).
  impl_->closed.store(true);
}

boost::asio::awaitable<Result<std::shared_ptr<DataChannel>, std::string>>
GstPeerConnection::create_data_channel(std::string label, DataChannelInit init) {
  using Made = Result<std::shared_ptr<DataChannel>, std::string>;
  auto impl = impl_;
  auto make = [impl, label = std::move(label),
               init = std::move(init)](OneShotSender<Made> reply) mutable {
    if (!impl->webrtc) {
      reply.send(fail(std::string(kClosed)));
      return;
    }
    GstStructureHandle options(gst_structure_new_empty("data-channel-options"));
    if (init.ordered) {
      gst_structure_set(options.get(), "ordered", G_TYPE_BOOLEAN, *init.ordered, nullptr);
    }
    if (init.max_retransmits) {
      gst_structure_set(options.get(), "max-retransmits", G_TYPE_INT, int(*init.max_retransmits),
                        nullptr);
    }
    if (init.max_packet_lifetime_ms) {
      gst_structure_set(options.get(), "max-packet-lifetime", G_TYPE_INT,
                        int(*init.max_packet_lifetime_ms), nullptr);
    }
    if (!init.protocol.empty()) {
      gst_structure_set(options.get(), "protocol", G_TYPE_STRING, init.protocol.c_str(), nullptr);
    }
    GstWebRTCDataChannel* raw = nullptr;
    g_signal_emit_by_name(impl->webrtc, "create-data-channel", label.c_str(), options.get(), &raw);
    GObjectHandle<GstWebRTCDataChannel> channel(raw);
    if (!channel) {
      reply.send(fail(std::string("The WebRTC stack made no data channel.")));
      return;
    }
    auto wrapped = detail::wrap_data_channel(channel.get(), true);
    impl->keep_channel(wrapped);
    reply.send(Made(std::shared_ptr<DataChannel>(std::move(wrapped))));
  };
  auto made = co_await detail::ask_loop<Made>(std::move(make));
  if (!made) co_return fail(std::string(kStopped));
  co_return std::move(*made);
}

boost::asio::awaitable<Result<SessionDescription, std::string>> GstPeerConnection::create_offer() {
  return make_description(impl_, "create-offer", "offer");
}

boost::asio::awaitable<Result<SessionDescription, std::string>> GstPeerConnection::create_answer() {
  return make_description(impl_, "create-answer", "answer");
}

boost::asio::awaitable<Done> GstPeerConnection::set_local_description(
    SessionDescription description) {
  return apply_description(impl_, "set-local-description", std::move(description));
}

boost::asio::awaitable<Done> GstPeerConnection::set_remote_description(
    SessionDescription description) {
  return apply_description(impl_, "set-remote-description", std::move(description));
}

boost::asio::awaitable<Done> GstPeerConnection::add_ice_candidate(IceCandidate candidate) {
  std::string text = std::move(candidate.candidate);
  if (text.rfind("a=", 0) == 0) text.erase(0, 2);
  if (text.empty()) co_return Done();
  auto impl = impl_;
  guint mline = candidate.sdp_mline_index;
  auto add = [impl, mline, text = std::move(text)](OneShotSender<Done> reply) mutable {
    if (!impl->webrtc) {
      reply.send(fail(std::string(kClosed)));
      return;
    }
    g_signal_emit_by_name(impl->webrtc, "add-ice-candidate", mline, text.c_str());
    reply.send(Done());
  };
  auto added = co_await detail::ask_loop<Done>(std::move(add));
  if (!added) co_return fail(std::string(kStopped));
  co_return std::move(*added);
}

boost::asio::awaitable<Result<StatsReport, std::string>> GstPeerConnection::get_stats(
    std::chrono::steady_clock::time_point now) {
  using Got = Result<StatsReport, std::string>;
  auto impl = impl_;
  auto read = [impl, now](OneShotSender<Got> reply) mutable {
    if (!impl->webrtc) {
      reply.send(fail(std::string(kClosed)));
      return;
    }
    StatsReport report;
    StatsEntry pc;
    pc.type = StatsEntry::Type::PeerConnection;
    pc.id = "P";
    pc.timestamp = now;
    report.entries.push_back(std::move(pc));
    add_selected_pair(impl->webrtc, report, now);
    reply.send(std::move(report));
  };
  auto got = co_await detail::ask_loop<Got>(std::move(read));
  if (!got) co_return fail(std::string(kStopped));
  co_return std::move(*got);
}

boost::asio::awaitable<void> GstPeerConnection::close() {
  auto impl = impl_;
  if (impl->closed.exchange(true)) co_return;
  auto shut = [impl](OneShotSender<bool> reply) mutable {
    // Closing the channels first tells the peer at once (a stream reset per channel);
    // without it the peer only finds out when its ICE checks give up.
    auto cores = impl->live_channels();
    for (auto& core : cores) detail::start_channel_close(*core);
    finish_close(std::move(impl), std::move(cores),
                 std::make_shared<OneShotSender<bool>>(std::move(reply)), 0);
  };
  co_await detail::ask_loop<bool>(std::move(shut));
  impl->end_channel_streams();
}

}  // namespace tarnel::rtc

// The module's one entry point (crew/rtc/webrtc_module.h).
extern "C" tarnel::rtc::PeerConnectionFactory* tarnel_webrtc_factory(const char* program_version) {
  if (!program_version || std::string_view(program_version) != tarnel::kProgramVersion) {
    return nullptr;
  }
  static tarnel::rtc::GstPeerConnectionFactory factory;
  return &factory;
}
