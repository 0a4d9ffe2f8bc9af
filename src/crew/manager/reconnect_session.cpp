// A member station's reconnection to its host: the session's side of reconnect_to_host,
// over the session slot. Every step first checks that the slot still holds the session the
// reconnection began for (its serial): a session left or replaced meanwhile is not touched.
#include <vector>

#include "base/runtime.h"
#include "crew/manager/crew_endpoints.h"
#include "crew/manager/crew_session_manager.h"
#include "crew/manager/signal_post.h"
#include "crew/runtime/reconnect.h"

namespace tarnel {

class SessionReconnect final : public ReconnectSession {
 public:
  SessionReconnect(std::shared_ptr<CrewSessionManager> manager, std::uint64_t serial)
      : m_(std::move(manager)), serial_(serial) {}

  bool begin() override {
    std::lock_guard lock(m_->slot_mutex_);
    if (!current_locked()) return false;
    m_->slot_->reconnecting = true;
    session_id_ = m_->slot_->session_view.id;
    for (auto& [member, link] : m_->slot_->peer_links) link->close_link();
    m_->slot_->peer_links.clear();
    return true;
  }

  void publish_error(const std::string& text) override { m_->publish_error_status(text); }

  bool still_current() override {
    std::lock_guard lock(m_->slot_mutex_);
    return current_locked();
  }

  boost::asio::awaitable<Fetched> fetch_session() override {
    auto api = m_->config_.api;
    auto call = [api, id = session_id_] { return fetch_crew_session(*api, id); };
    auto answer = co_await run_blocking(*m_->config_.blocking, std::move(call));
    if (!answer.ok()) {
      const RequestError& error = answer.error();
      const bool gone = error.kind == RequestError::Kind::message && error.status == 404;
      co_return gone ? Fetched::Gone : Fetched::Failed;
    }
    if (answer->state == CrewSessionState::Ended) co_return Fetched::Ended;
    fetched_ = std::move(*answer);
    co_return Fetched::Open;
  }

  StartOutcome start_runtime() override {
    crew::Profile profile;
    {
      std::lock_guard lock(m_->slot_mutex_);
      if (!current_locked()) return SessionGone{};
      m_->slot_->session_view = fetched_;
      m_->slot_->own_seat = fetched_.me.seat;
      profile = m_->slot_->aircraft_profile;
    }
    const std::uint64_t generation = ++m_->generation_counter_;
    auto spawned = m_->spawn_runtime(fetched_, fetched_.me.seat, std::move(profile));
    if (!spawned.ok()) return std::move(spawned).error();
    std::lock_guard lock(m_->slot_mutex_);
    if (!current_locked()) {
      spawned->commands.try_send(StopRuntime{});
      return SessionGone{};
    }
    m_->slot_->commands.try_send(StopRuntime{});
    m_->slot_->commands = spawned->commands;
    m_->slot_->status_rx = spawned->status_rx;
    m_->slot_->generation = generation;
    generation_ = generation;
    status_rx_ = std::move(spawned->status_rx);
    return Started{};
  }

  boost::asio::awaitable<bool> connect_to_host() override {
    co_return !(co_await m_->connect_to_host(serial_));
  }

  HostLink host_link() override {
    const RuntimeStatus status = status_rx_.get();
    for (const LinkStatus& link : status.links) {
      if (link.peer == 0 && link.open) return HostLink::Open;
    }
    return status.ended ? HostLink::Ended : HostLink::Waiting;
  }

  boost::asio::awaitable<bool> status_changed() override {
    co_return (co_await status_rx_.next()).has_value();
  }

  // The attempt's offer is void: the host is told so (a "bye" after the offer), so that a
  // host that reads it only later does not answer it, and its answer does not reach the
  // next attempt's link (which it does not fit). The next attempt waits at least a second,
  // long enough for this post to be ahead of its offer.
  bool fail_attempt() override {
    std::vector<std::shared_ptr<PeerLink>> links;
    {
      std::lock_guard lock(m_->slot_mutex_);
      if (!current_locked()) return false;
      m_->slot_->commands.try_send(StopRuntime{});
      for (auto& [member, link] : m_->slot_->peer_links) links.push_back(std::move(link));
      m_->slot_->peer_links.clear();
      SignalPoster poster{m_->config_.api, m_->config_.blocking, m_->config_.clock};
      m_->spawn_session_task(m_->slot_->abort,
                             post_signal(poster, session_id_, 0, SignalKind::Bye, ""));
    }
    for (auto& link : links) link->close_link();
    return true;
  }

  bool succeed() override {
    {
      std::lock_guard lock(m_->slot_mutex_);
      if (!current_locked()) return false;
      m_->slot_->reconnecting = false;
      m_->spawn_session_task(m_->slot_->abort, m_->watch_runtime(status_rx_, generation_));
    }
    m_->publish_status();
    return true;
  }

  boost::asio::awaitable<void> leave(std::string reason, bool announce) override {
    co_await m_->leave_session(std::move(reason), announce, serial_);
  }

 private:
  bool current_locked() const { return m_->slot_ && m_->slot_->serial == serial_; }

  std::shared_ptr<CrewSessionManager> m_;
  std::uint64_t serial_;
  std::string session_id_;
  CrewSessionView fetched_;
  std::uint64_t generation_ = 0;
  WatchReceiver<RuntimeStatus> status_rx_;
};

boost::asio::awaitable<void> CrewSessionManager::reconnect_session(std::uint64_t serial) {
  auto session = std::make_shared<SessionReconnect>(shared_from_this(), serial);
  co_await reconnect_to_host(config_.clock, session);
}

}  // namespace tarnel
