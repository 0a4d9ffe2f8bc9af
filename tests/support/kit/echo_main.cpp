// standin-echo [--port N]: the kit run by hand. Any request under /echo/ is answered with its own
// body (and method and path in X-Echo-* headers); /ws echoes WebSocket messages.
#include "kit/server.h"
#include "kit/standin_main.h"

using tarnel::standin::Reply;
using tarnel::standin::Request;

int main(int argc, char** argv) {
  const auto port = tarnel::standin::port_from_args(argc, argv);
  if (!port) return 2;
  tarnel::standin::Server server({.port = *port});
  server.route("GET", "/health", Reply::text(200, "ok\n"));
  server.route("*", "/echo/**", [](const Request& r) {
    auto reply = Reply::text(200, r.body);
    if (auto type = r.header("content-type")) reply.headers.set("Content-Type", *type);
    reply.headers.set("X-Echo-Method", r.method);
    reply.headers.set("X-Echo-Path", r.path);
    return reply;
  });
  server.websocket("/ws", {.on_message = [](const auto& session, auto message) {
                     if (message.binary) {
                       session->send_binary(std::move(message.data));
                     } else {
                       session->send_text(std::move(message.data));
                     }
                   }});
  return tarnel::standin::serve_until_signal(server, "standin-echo");
}
