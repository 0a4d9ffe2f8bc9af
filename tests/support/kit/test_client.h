// Blocking HTTP/1.1 and WebSocket clients for tests of stand-ins: each call runs its own I/O
// with a time-out, so a test can tell "answered", "closed" and "never answered" apart without
// compiling Beast itself. One connection per HTTP call; not for product code.
//
//   auto r = tarnel::standin::http_request(server.port(), {.method = "POST", .target = "/x",
//                                                          .body = "{}"});
//   ASSERT_EQ(r.outcome, tarnel::standin::ClientOutcome::ok);
//   EXPECT_EQ(r.response.status, 200);
//
//   auto c = tarnel::standin::TestWsClient::connect(server.port(), "/api/v2");
//   ASSERT_TRUE(c.client) << c.error;
//   c.client->send_text("hi");
//   auto in = c.client->read(std::chrono::seconds(5));
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "kit/server.h"

namespace tarnel::standin {

enum class ClientOutcome {
  ok,         // a complete response (or message) arrived
  timed_out,  // nothing complete within the time-out
  closed,     // the peer closed the connection (for WebSocket: a close frame or end of stream)
  failed,     // connect refused or another error (see `error`)
};

struct ClientRequest {
  std::string method = "GET";
  std::string target = "/";
  Headers headers;
  std::string body;
};

struct ClientResponse {
  int status = 0;
  Headers headers;
  std::string body;
};

struct ClientResult {
  ClientOutcome outcome = ClientOutcome::failed;
  ClientResponse response;
  std::string error;
};

ClientResult http_request(std::uint16_t port, const ClientRequest& request,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5));

struct WsRead {
  ClientOutcome outcome = ClientOutcome::failed;
  WsMessage message;             // when ok
  std::uint16_t close_code = 0;  // when closed by a close frame
  std::string error;
};

class TestWsClient {
 public:
  struct Connect {
    std::unique_ptr<TestWsClient> client;  // null unless upgraded
    ClientOutcome outcome = ClientOutcome::failed;
    int status = 0;  // HTTP status of the handshake answer, when one came
    std::string error;
  };

  static Connect connect(std::uint16_t port, const std::string& target, const Headers& headers = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));

  virtual ~TestWsClient() = default;
  virtual bool send_text(const std::string& text) = 0;
  virtual bool send_binary(const std::string& data) = 0;
  // After a time-out the client is spent (its stream was torn down).
  virtual WsRead read(std::chrono::milliseconds timeout = std::chrono::seconds(5)) = 0;
  // Sends a close frame and waits for the server's answer.
  virtual bool close(std::uint16_t code = 1000,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) = 0;
};

}  // namespace tarnel::standin
