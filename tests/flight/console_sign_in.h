#pragma once
// Signs a console in through the stand-in airline as the desktop would: the link the
// console opens is followed to the airline's authorisation page, and the callback it
// redirects to is handed back to the running console as a second launch hands it.
#include <optional>

#include "../app/console_process.h"
#include "airline/airline.h"
#include "base/json.h"

namespace tarnel::test {

// The console's "auth-changed" line that says it is signed in, once the callback has been
// handed over; none (and a test failure) when a step fails.
std::optional<json::Value> sign_in_console(ConsoleProcess& console,
                                           standin::StandinAirline& airline);

}  // namespace tarnel::test
