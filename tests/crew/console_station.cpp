#include "console_station.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace tarnel::test {

ConsoleStation::ConsoleStation(standin::StandinAirline& airline, const std::string& pilot,
                               ConsoleStationOptions options)
    : process_(airline, pilot, options) {}

ConsoleStation::~ConsoleStation() {
  if (stopped_) send_signal(SIGCONT);
  // A fault while shutting down (the sanitizers' reports among them) shows only here:
  // everything the test looked at had already been answered.
  const int status = process_.finish();
  if (!killed_) {
    EXPECT_EQ(status, 0) << "the console did not exit cleanly; its stderr is above";
  }
}

void ConsoleStation::send_signal(int sig) {
  const pid_t pid = process_.pid();
  ASSERT_GT(pid, 0) << "no process id noted";
  ASSERT_EQ(::kill(pid, sig), 0);
  stopped_ = sig == SIGSTOP;
  killed_ = killed_ || sig == SIGKILL;
}

}  // namespace tarnel::test
