# GoogleTest for both targets: Debian's packaged build natively, and the sources in
# /usr/src/googletest compiled with the MinGW toolchain for the Windows build.
if(CMAKE_CROSSCOMPILING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/third_party/googletest EXCLUDE_FROM_ALL SYSTEM)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gmock ALIAS gmock)
  endif()
else()
  find_package(GTest REQUIRED)
endif()

set(ORVANE_TEST_TIMEOUT 120 CACHE STRING "Default ctest timeout of one test binary, in seconds")

# orvane_test(NAME name SOURCES a.cpp ... [LIBS ...] [LABELS unit|io|e2e|...] [TIMEOUT s])
# One ctest entry per binary: under Wine each start of a process costs a second or more, so
# the cases are not split into separate ctest entries. On the Windows build every test
# also carries the label "wine".
function(orvane_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  orvane_target(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  if(CMAKE_CROSSCOMPILING)
    list(APPEND labels wine)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${ORVANE_TEST_TIMEOUT})
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
  # Tests with real windows share the one X display of the run (script/test starts it): they take turns, or
  # one's windows and screenshots would land in another's.
  if("e2e" IN_LIST labels)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK x_display)
  endif()
endfunction()
