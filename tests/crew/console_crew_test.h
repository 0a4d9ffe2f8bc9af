#pragma once
// Tests of console stations against the stand-in airline, whose crew service knows ann
// (Ann Host, 1001) and bob (Bob Copilot, 1002); the airline is started before each test.
#include <gtest/gtest.h>

#include <memory>

#include "airline/airline.h"
#include "airline/crew_routes.h"

namespace tarnel::test {

class ConsoleCrewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    crew = std::make_unique<standin::StandinCrew>(airline);
    crew->add_pilot("ann", "Ann Host", 1001);
    crew->add_pilot("bob", "Bob Copilot", 1002);
    airline.start();
  }

  standin::StandinAirline airline;
  std::unique_ptr<standin::StandinCrew> crew;
};

}  // namespace tarnel::test
