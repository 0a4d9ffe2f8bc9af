// standin-airline [--port N]: the stand-in airline server for hand runs. Point
// the program's base URL override at the printed address.
#include "airline/airline.h"
#include "airline/airline_data_routes.h"
#include "airline/crew_routes.h"
#include "kit/standin_main.h"

int main(int argc, char** argv) {
  auto port = tarnel::standin::port_from_args(argc, argv);
  if (!port) return 2;
  tarnel::standin::StandinAirline airline({.port = *port});
  tarnel::standin::add_airline_data_routes(airline);
  tarnel::standin::StandinCrew crew(airline);
  crew.add_pilot("pilot", "Hand Run", 1001);
  return tarnel::standin::serve_until_signal(airline.server(), "standin-airline");
}
