#pragma once
// What start-up hands every service it builds: the chosen base URL, the event
// sender, the app handle and the program's one HTTP client (copies share its
// connection pool; no service builds a client of its own).
#include <string>

#include "api/http_client.h"
#include "base/startup_gate.h"
#include "ports/event_sender.h"
#include "ports/shell.h"

namespace tarnel {

struct ServiceContext {
  std::string base_url;
  EmitEvent emit;
  Shell shell;
  HttpClient http;
  // Opened once the front end's first screen is answered (base/startup_gate.h).
  std::shared_ptr<const StartupGate> startup_gate;
};

}  // namespace tarnel
