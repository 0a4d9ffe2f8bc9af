# tarnel_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l] [ENVIRONMENT VAR=value ...])
# One GoogleTest executable; each test case becomes its own ctest entry, found
# when ctest runs (so building never runs sanitised binaries).
include(GoogleTest)
find_package(GTest REQUIRED)

function(tarnel_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  # The shared test helpers (header-only ones too) are found from every test.
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  set(props TIMEOUT ${T_TIMEOUT})
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
  # Labels and environment are lists: passed through PROPERTIES above, their
  # second item would be read as the next property's name. They are set on
  # the discovered tests by a script that ctest includes after discovery.
  if(T_LABELS OR T_ENVIRONMENT)
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake")
    set(text "if(${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES")
    if(T_LABELS)
      string(APPEND text " LABELS [==[${T_LABELS}]==]")
    endif()
    if(T_ENVIRONMENT)
      string(APPEND text " ENVIRONMENT [==[${T_ENVIRONMENT}]==]")
    endif()
    string(APPEND text ")\nendif()\n")
    file(WRITE "${script}" "${text}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  endif()
endfunction()
