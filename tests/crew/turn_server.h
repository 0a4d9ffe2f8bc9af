#pragma once
// A coturn TURN server for one test, on 127.0.0.1 with a port of its own, long-term
// credentials, and its log, pid file and database in a temporary folder of its own. Stopped
// (and the folder removed) when the object goes.
//
//   test::TurnServer turn;
//   ASSERT_TRUE(turn.start()) << turn.failure();
//   CrewIceServer server = turn.ice_server();   // "turn:127.0.0.1:<port>", user, credential
//   turn.live_allocations();                    // allocations made and not yet deleted
//   turn.pause();  turn.resume();               // SIGSTOP / SIGCONT: every relayed packet lost
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "api/ice_servers.h"

namespace tarnel::test {

class TurnServer {
 public:
  TurnServer();
  ~TurnServer();
  TurnServer(const TurnServer&) = delete;
  TurnServer& operator=(const TurnServer&) = delete;

  // Starts turnserver and waits until it answers STUN on its port.
  bool start();
  const std::string& failure() const { return failure_; }

  std::uint16_t port() const { return port_; }
  // "turn:127.0.0.1:<port>", with "?transport=<transport>" when given ("tcp": the same
  // port over TCP).
  CrewIceServer ice_server(const char* transport = nullptr) const;
  // Allocations made and not yet deleted, as its log tells.
  std::size_t live_allocations() const;
  static constexpr const char* kUser = "crew-relay-user";
  static constexpr const char* kCredential = "Relay:Secret/7q";

  void pause();
  void resume();

 private:
  bool answers_stun(int timeout_ms) const;
  void stop();

  std::string dir_;
  std::string failure_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tarnel::test
