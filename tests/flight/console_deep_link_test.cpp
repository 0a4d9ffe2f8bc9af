// A sign-in begun in the console finishes there: the link the program opens is
// followed to the stand-in airline, and its callback is handed back to the
// running console as a second launch would hand it.
#include <gtest/gtest.h>

#include <fstream>

#include "../app/console_process.h"
#include "airline/airline.h"
#include "kit/test_client.h"
#include "temp_dir.h"

namespace tarnel {
namespace {

TEST(ConsoleDeepLink, SignInFinishesThroughAHandedLink) {
  standin::StandinAirline airline;
  const std::uint16_t port = airline.start();
  test::TempDir dir;
  std::ofstream(dir.path() / "settings.json")
      << R"({"baseUrlOverride":")" << airline.base_url() << "\"}\n";
  test::ConsoleProcess console({TARNEL_KEYRING_WRAPPER, TARNEL_CONSOLE_PATH, "--config-dir",
                                dir.path().string(), "--data-dir", dir.path().string(),
                                "--minimized"});
  console.send(R"({"cmd":"sign_in"})");
  auto opened = console.until([](const json::Value& l) { return l.contains("openUrl"); });
  ASSERT_TRUE(opened);
  const std::string url = (*opened)["openUrl"].get<std::string>();
  const std::string prefix = airline.base_url();
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  standin::ClientRequest get;
  get.target = url.substr(prefix.size());
  standin::ClientResult r = standin::http_request(port, get);
  ASSERT_EQ(r.response.status, 302);
  const auto location = r.response.headers.get("location");
  ASSERT_TRUE(location);
  json::Value line = json::Value::object();
  line["deepLink"] = *location;
  console.send(json::dump(line));
  auto changed = console.until(
      [](const json::Value& l) { return l.contains("event") && l["event"] == "auth-changed"; });
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["payload"]["signedIn"], true) << json::dump(*changed);
  EXPECT_EQ(airline.code_grants(), 1u);
  console.close_input();
  while (console.next(std::chrono::seconds(15))) {
  }
}

}  // namespace
}  // namespace tarnel
