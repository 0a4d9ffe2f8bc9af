# The airline-data records, endpoints and command bodies.
tarnel_add_test(NAME airline_data_tests
  SOURCES airline_records_test.cpp airline_data_commands_test.cpp
  LIBS tarnel_api tarnel_auth tarnel_standin_airline)
target_compile_definitions(airline_data_tests PRIVATE
  TARNEL_API_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/golden")
