# The data endpoints and their fixtures.
target_sources(tarnel_standin_airline PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/airline_data_routes.cpp)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/airline_data_routes.cpp PROPERTIES
  COMPILE_DEFINITIONS "TARNEL_AIRLINE_FIXTURES_DIR=\"${CMAKE_CURRENT_SOURCE_DIR}/fixtures\"")
target_link_libraries(tarnel_standin_airline PRIVATE nlohmann_json::nlohmann_json)
