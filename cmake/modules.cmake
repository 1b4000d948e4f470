# One static library per module, its unit tests beside the code as *_test.cpp.
#
#   tovrinax_module(NAME core SOURCES a.cpp b.cpp DEPS tovrinax_records PUBLIC_LIBS fmt::fmt)
#   tovrinax_tests(NAME core SOURCES a_test.cpp DEPS tovrinax_core [FIXTURES kestrune_fixtures])
#   (FIXTURES: the ctest fixtures whose set-up must run first)

set(TOVRINAX_PCH_HEADERS <string> <string_view> <vector> <memory> <optional> <functional>
    <nlohmann/json.hpp> <fmt/format.h>)

function(tovrinax_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;DEPS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  set(target tovrinax_${M_NAME})
  add_library(${target} STATIC ${M_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/app)
  target_link_libraries(${target} PUBLIC ${M_DEPS} ${M_PUBLIC_LIBS} PRIVATE ${M_PRIVATE_LIBS})
  target_precompile_headers(${target} PRIVATE ${TOVRINAX_PCH_HEADERS})
endfunction()

function(tovrinax_tests)
  cmake_parse_arguments(T "" "NAME" "SOURCES;DEPS;FIXTURES" ${ARGN})
  if(NOT TOVRINAX_BUILD_TESTS)
    return()
  endif()
  set(target tovrinax_${T_NAME}_tests)
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(${target} PRIVATE ${TOVRINAX_PCH_HEADERS} <gtest/gtest.h>)
  set(properties ENVIRONMENT "TOVRINAX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(T_FIXTURES)
    list(APPEND properties FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()
