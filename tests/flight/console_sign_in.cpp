#include "console_sign_in.h"

#include <gtest/gtest.h>

#include <chrono>

#include "kit/test_client.h"

namespace tarnel::test {

std::optional<json::Value> sign_in_console(ConsoleProcess& console,
                                           standin::StandinAirline& airline) {
  console.send(R"({"cmd":"sign_in"})");
  // The first command that uses the keychain waits for the Secret Service to answer, which
  // a loaded machine starts slowly.
  auto opened = console.until([](const json::Value& l) { return l.contains("openUrl"); },
                              std::chrono::seconds(40));
  if (!opened) {
    ADD_FAILURE() << "the console opened no sign-in link";
    return std::nullopt;
  }
  const std::string url = (*opened)["openUrl"].get<std::string>();
  const std::string prefix = airline.base_url();
  if (url.rfind(prefix, 0) != 0) {
    ADD_FAILURE() << "sign-in link outside the airline: " << url;
    return std::nullopt;
  }
  // The port comes from the server object, so the target is what follows the base URL; the prefix
  // check above keeps substr in range.
  standin::ClientRequest get;
  get.target = url.substr(prefix.size());
  standin::ClientResult r = standin::http_request(airline.server().port(), get);
  const auto location = r.response.headers.get("location");
  if (r.response.status != 302 || !location) {
    ADD_FAILURE() << "the authorisation page answered " << r.response.status;
    return std::nullopt;
  }
  json::Value line = json::Value::object();
  line["deepLink"] = *location;
  console.send(json::dump(line));
  auto changed = console.until([](const json::Value& l) {
    return l.contains("event") && l["event"] == "auth-changed" && l["payload"]["signedIn"] == true;
  });
  // On a time-out `changed` is empty, so it serves as the failure result too.
  if (!changed) ADD_FAILURE() << "never signed in after the callback";
  return changed;
}

}  // namespace tarnel::test
