// Shared bits for hand-run stand-in executables: `NAME [--port N]`, print the URL, serve until
// SIGINT/SIGTERM.
//
//   int main(int argc, char** argv) {
//     auto port = tarnel::standin::port_from_args(argc, argv);   // nullopt: bad arguments
//     if (!port) return 2;
//     tarnel::standin::Server server({.port = *port});
//     ... routes ...
//     return tarnel::standin::serve_until_signal(server, "standin-echo");
//   }
#pragma once

#include <cstdint>
#include <optional>

#include "kit/server.h"

namespace tarnel::standin {

// Reads "--port N" / "--port=N" (default 0: any free port); prints usage to stderr and returns
// nullopt on anything else ("--help" included).
std::optional<std::uint16_t> port_from_args(int argc, char** argv);

// Starts `server`, prints "NAME listening on http://127.0.0.1:PORT" to stdout, blocks until
// SIGINT or SIGTERM, stops the server. Returns the process exit code.
int serve_until_signal(Server& server, const char* name);

}  // namespace tarnel::standin
