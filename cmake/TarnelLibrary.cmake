# tarnel_add_library(NAME name [DIR dir] LIBS ...): a static library of every .cpp below DIR
# (default: the current folder), with include paths rooted at src/.
function(tarnel_add_library)
  cmake_parse_arguments(L "" "NAME;DIR" "LIBS" ${ARGN})
  if(NOT L_DIR)
    set(L_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${L_DIR}/*.cpp)
  if(NOT sources)
    # Nothing written yet: an interface library keeps dependants linking.
    add_library(${L_NAME} INTERFACE)
    target_include_directories(${L_NAME} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${L_NAME} INTERFACE ${L_LIBS})
    return()
  endif()
  add_library(${L_NAME} STATIC ${sources})
  target_include_directories(${L_NAME} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${L_NAME} PUBLIC ${L_LIBS})
endfunction()
