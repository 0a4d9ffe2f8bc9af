// A sign-in begun in the console finishes there: the link the program opens is
// followed to the stand-in airline, and its callback is handed back to the
// running console as a second launch would hand it.
#include <gtest/gtest.h>

#include <fstream>

#include "airline/airline.h"
#include "console_sign_in.h"
#include "temp_dir.h"

namespace tarnel {
namespace {

TEST(ConsoleDeepLink, SignInFinishesThroughAHandedLink) {
  standin::StandinAirline airline;
  airline.start();
  test::TempDir dir;
  std::ofstream(dir.path() / "settings.json")
      << R"({"baseUrlOverride":")" << airline.base_url() << "\"}\n";
  test::ConsoleProcess console({TARNEL_KEYRING_WRAPPER, TARNEL_CONSOLE_PATH, "--config-dir",
                                dir.path().string(), "--data-dir", dir.path().string(),
                                "--minimized"});
  auto changed = test::sign_in_console(console, airline);
  ASSERT_TRUE(changed);
  EXPECT_EQ(airline.code_grants(), 1u);
  console.close_input();
  while (console.next(std::chrono::seconds(15))) {
  }
}

}  // namespace
}  // namespace tarnel
