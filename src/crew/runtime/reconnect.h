#pragma once
// Reconnection of a member station to its host, after its runtime ended with "Lost the
// connection to the host.": the session stays open while the station tries, with growing
// waits (1, 2, 4, then 8 s), to fetch the session again, start a fresh runtime and open a
// fresh link to the host. It gives up when the waits would pass 60 s in all or 60 s have
// passed since the loss, and at once when the server says the session is over.
//
// The crew manager supplies the session's side through ReconnectSession; the loop only
// decides what to do next and when.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "base/clock.h"

namespace tarnel {

inline constexpr const char* kReconnectingText =
    "Lost the connection to the host. Trying to reconnect.";
inline constexpr const char* kCouldNotReconnectText = "Could not reconnect to the host.";
inline constexpr const char* kSessionGoneText = "The crew session is no longer open.";
inline constexpr const char* kHostEndedText = "The host ended the crew session.";

inline constexpr std::chrono::milliseconds kReconnectBudget{60000};
inline constexpr std::chrono::seconds kHostLinkLimit{15};

// The wait before attempt `n` (0 first): 1, 2, 4, then 8 s.
std::chrono::milliseconds reconnect_wait(std::uint32_t n);

// What the reconnection asks of the crew manager. Each step that looks at the session slot
// answers whether it still holds the session the reconnection started for; when it does
// not (the pilot left, another session took the slot) the reconnection ends quietly.
class ReconnectSession {
 public:
  enum class Fetched { Open, Ended, Gone, Failed };  // Gone: the server answered 404
  struct Started {};
  struct SessionGone {};
  using StartOutcome = std::variant<Started, SessionGone, std::string>;  // text: failed
  enum class HostLink { Waiting, Open, Ended };

  virtual ~ReconnectSession() = default;

  // Sets the session's reconnecting flag and closes and forgets its links; false when no
  // session is open.
  virtual bool begin() = 0;
  // Shows `text` as the error of the current status.
  virtual void publish_error(const std::string& text) = 0;
  virtual bool still_current() = 0;
  // The session as the server has it now; an Open session's view is kept for the next
  // step.
  virtual boost::asio::awaitable<Fetched> fetch_session() = 0;
  // Takes the fetched view and seat, starts a fresh runtime and puts it in the session in
  // place of the old one (which is stopped).
  virtual StartOutcome start_runtime() = 0;
  // The offering link to the host, registered with the fresh runtime; false when it could
  // not be made.
  virtual boost::asio::awaitable<bool> connect_to_host() = 0;
  // The fresh runtime's link to the host as its current status shows it.
  virtual HostLink host_link() = 0;
  // Waits for the fresh runtime's status to change; false once its status channel closed.
  virtual boost::asio::awaitable<bool> status_changed() = 0;
  // A failed attempt: stops the fresh runtime and closes the session's links.
  virtual bool fail_attempt() = 0;
  // Success: clears the reconnecting flag, follows the fresh runtime, publishes its status.
  virtual bool succeed() = 0;
  // Leaves the session with `reason` as the final status's error; `announce` says goodbye
  // to the peers and the server.
  virtual boost::asio::awaitable<void> leave(std::string reason, bool announce) = 0;
};

enum class ReconnectEnd { Reconnected, Left, NoSession, SessionOver };

boost::asio::awaitable<ReconnectEnd> reconnect_to_host(std::shared_ptr<Clock> clock,
                                                       std::shared_ptr<ReconnectSession> session);

}  // namespace tarnel
