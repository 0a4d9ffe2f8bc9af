# The airline-data records, endpoints and command bodies.
tarnel_add_test(NAME airline_data_tests
  SOURCES airline_records_test.cpp airline_data_commands_test.cpp
  LIBS tarnel_api tarnel_auth tarnel_standin_airline)
target_compile_definitions(airline_data_tests PRIVATE
  TARNEL_API_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/golden")

# The same commands through the console, signed in with a refresh token in a
# private Secret Service (the wrapper starts one for every test).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/test-env/with-keyring.sh)
tarnel_add_test(NAME airline_data_console_tests
  SOURCES airline_data_console_test.cpp ${CMAKE_SOURCE_DIR}/tests/app/app_fixture.cpp
          ${CMAKE_SOURCE_DIR}/tests/app/console_process.cpp
  LIBS tarnel_headless tarnel_app tarnel_auth tarnel_standin_airline crew_core SQLite::SQLite3
  LABELS keyring)
unset(CMAKE_CROSSCOMPILING_EMULATOR)
target_compile_definitions(airline_data_console_tests PRIVATE
  TARNEL_API_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/golden"
  TARNEL_CONSOLE_PATH="$<TARGET_FILE:console>")
add_dependencies(airline_data_console_tests console)
