# Included by ctest after test discovery: the whole-flight console tests share one lock with
# the other end-to-end runs that play a whole flight or link two stations (tests/shell).
if(flight_console_flight_tests_TESTS)
  set_tests_properties(${flight_console_flight_tests_TESTS} PROPERTIES RESOURCE_LOCK whole_flight)
endif()
