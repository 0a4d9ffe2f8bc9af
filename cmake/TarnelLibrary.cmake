# tarnel_add_library(NAME name [DIRS dir...] [SOURCES file...] [PUBLIC lib...] [PRIVATE lib...]):
# a library (static unless TARNEL_SHARED_LIBS) of the .cpp files directly in each
# folder of DIRS (default: the current folder) plus SOURCES. Headers are included by their path below src/.
# PUBLIC names the libraries whose headers this library's own headers include;
# PRIVATE those only its .cpp files use.
function(tarnel_add_library)
  cmake_parse_arguments(L "" "NAME" "DIRS;SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(NOT L_DIRS AND NOT L_SOURCES)
    set(L_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(sources ${L_SOURCES})
  foreach(dir ${L_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    message(FATAL_ERROR "tarnel_add_library(${L_NAME}): no sources")
  endif()
  add_library(${L_NAME} ${sources})
  target_include_directories(${L_NAME} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${L_NAME} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
endfunction()
