# Included by ctest after test discovery. Each whole-flight console test takes one of two
# locks in turn: at most two flights run at once, and one of them shares its lock with the
# other end-to-end runs that play a whole flight or link two stations (tests/shell). A flight
# waits for its console to take every sample, so a busy machine only slows it; the locks keep
# a full parallel run from stacking every flight onto the machine at once.
if(flight_console_flight_tests_TESTS)
  set(lane 0)
  foreach(test IN LISTS flight_console_flight_tests_TESTS)
    if(lane EQUAL 0)
      set_tests_properties("${test}" PROPERTIES RESOURCE_LOCK whole_flight)
      set(lane 1)
    else()
      set_tests_properties("${test}" PROPERTIES RESOURCE_LOCK whole_flight_second)
      set(lane 0)
    endif()
  endforeach()
endif()
