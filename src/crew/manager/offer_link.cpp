// Registering a peer link with the open session, and the member station's link to the host.
#include "base/runtime.h"
#include "crew/manager/crew_endpoints.h"
#include "crew/manager/crew_session_manager.h"
#include "crew/manager/signal_post.h"
#include "crew/rtc/webrtc_module.h"

namespace tarnel {
namespace {

constexpr const char* kNoSession = "No crew session.";
constexpr const char* kSessionEnded = "The crew session ended.";
constexpr const char* kSetupFailed = "connection setup failed";

}  // namespace

boost::asio::awaitable<std::optional<std::string>> CrewSessionManager::offer_link(
    LinkSetup setup, MemberId member, std::uint64_t serial) {
  auto self = shared_from_this();
  RuntimeCommands commands;
  std::string session_id;
  WatchSender<bool> abort;
  {
    std::lock_guard lock(slot_mutex_);
    if (!slot_ || slot_->serial != serial) co_return std::string(kNoSession);
    // An older link of the member is let go here; the runtime closes it on AddLink.
    slot_->peer_links[member] = setup.link;
    commands = slot_->commands;
    session_id = slot_->session_view.id;
    abort = slot_->abort;
  }
  // The runtime knows the link before its offer or answer reaches the peer.
  std::shared_ptr<LinkHandle> handle = setup.link;
  // Named first: a braced aggregate inside a co_await expression is destroyed twice by g++ 12.
  RuntimeCommand add{AddLink{member, handle, std::move(setup.events)}};
  const bool added = co_await commands.send(std::move(add));
  if (!added) co_return std::string(kSessionEnded);
  auto signals = std::make_shared<QueueReceiver<LinkSignal>>(std::move(setup.signals));
  SignalPoster poster{config_.api, config_.blocking, config_.clock};
  spawn_session_task(abort, signal_sender(poster, session_id, member, signals));
  co_return std::nullopt;
}

boost::asio::awaitable<ApiResult<CrewIceServers>> CrewSessionManager::prepare_link(
    std::string session_id) {
  auto api = config_.api;
  auto call = [api, session_id = std::move(session_id)] {
    // A failed load is reported by the link's creation, which tries again.
    (void)rtc::webrtc_factory();
    return crew_ice_servers(*api, session_id);
  };
  co_return co_await run_blocking(*config_.blocking, std::move(call));
}

boost::asio::awaitable<std::optional<std::string>> CrewSessionManager::connect_to_host(
    std::uint64_t serial) {
  auto self = shared_from_this();
  std::string session_id;
  {
    std::lock_guard lock(slot_mutex_);
    if (!slot_ || slot_->serial != serial) co_return std::string(kNoSession);
    session_id = slot_->session_view.id;
  }
  auto ice = co_await prepare_link(std::move(session_id));
  if (!ice.ok()) co_return format_request_error(ice.error());
  auto made = co_await create_peer_link(config_.executor, config_.clock,
                                        std::move(ice->ice_servers), true, config_.link_options);
  if (!std::holds_alternative<LinkSetup>(made)) co_return std::string(kSetupFailed);
  co_return co_await offer_link(std::move(std::get<LinkSetup>(made)), 0, serial);
}

}  // namespace tarnel
