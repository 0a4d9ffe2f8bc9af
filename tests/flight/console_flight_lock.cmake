# Included by ctest after test discovery: the whole-flight console tests share one lock.
if(flight_console_flight_tests_TESTS)
  set_tests_properties(${flight_console_flight_tests_TESTS} PROPERTIES RESOURCE_LOCK console_flight)
endif()
