# One static library per module, its unit tests beside the code as *_test.cpp.
#
#   tovrinax_module(NAME core SOURCES a.cpp b.cpp DEPS tovrinax_records PUBLIC_LIBS fmt::fmt)
#   tovrinax_tests(NAME core SOURCES a_test.cpp DEPS tovrinax_core [FIXTURES kestrune_fixtures]
#                  [PROGRAM shared])
#   (FIXTURES: the ctest fixtures whose set-up must run first; PROGRAM: see tovrinax_tests below)

# The test programs' own sources (the tests, not the modules they test, which keep the build's
# optimisation) compile with -Og: with -O2, optimising the test bodies' GoogleTest, JSON and fmt
# code was most of their compiler time, and -Og takes a quarter off the whole build's processor
# time while the tests run as fast as before.
set(TOVRINAX_TEST_OPTIMIZATION $<$<NOT:$<CONFIG:Debug>>:-Og>)

set(TOVRINAX_PCH_HEADERS <string> <string_view> <vector> <memory> <optional> <functional>
    <nlohmann/json.hpp> <fmt/format.h>)

# One precompiled header for every module and one for every test target, built once: a header of
# its own per target cost about 15 s of compiler time each, some 64 times over. A target's own
# compile definitions don't touch these headers; the flags that do (-pthread, FMT_SHARED,
# GTEST_HAS_PTHREAD) are the same for all, and -Winvalid-pch would name any target that differs.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/pch/anchor.cpp CONTENT "// The shared precompiled headers' own unit.\n")
add_library(tovrinax_pch OBJECT ${PROJECT_BINARY_DIR}/pch/anchor.cpp)
target_link_libraries(tovrinax_pch PRIVATE nlohmann_json::nlohmann_json fmt::fmt)
target_precompile_headers(tovrinax_pch PRIVATE ${TOVRINAX_PCH_HEADERS})
if(TOVRINAX_BUILD_TESTS)
  find_package(GTest REQUIRED)
  add_library(tovrinax_test_pch OBJECT ${PROJECT_BINARY_DIR}/pch/anchor.cpp)
  target_link_libraries(tovrinax_test_pch PRIVATE nlohmann_json::nlohmann_json fmt::fmt GTest::gtest GTest::gmock)
  target_precompile_headers(tovrinax_test_pch PRIVATE ${TOVRINAX_PCH_HEADERS} <gtest/gtest.h>)
  # Built like the test programs that use it, or the compiler would refuse it for them.
  target_compile_options(tovrinax_test_pch PRIVATE ${TOVRINAX_TEST_OPTIMIZATION})
  # Every test program's main (app/testing/test_main.cpp): a home of its own for each run, no sound
  # server or graphics card of the machine's.
  add_library(tovrinax_test_main STATIC ${PROJECT_SOURCE_DIR}/app/testing/test_main.cpp)
  target_link_libraries(tovrinax_test_main PUBLIC GTest::gtest)
  target_compile_definitions(tovrinax_test_main PRIVATE
    TOVRINAX_NVIDIA_SMI_STAND_IN="${PROJECT_SOURCE_DIR}/tests/stand_in/bin/nvidia-smi")
endif()

# tovrinax_test_program(TARGET): the test program's sources compile with the tests' optimisation,
# and in batches of up to sixteen as one unit each, so the inline code and templates their headers
# share (GoogleTest, JSON, fmt, the test helpers) are instantiated and optimised once per batch,
# not once per file: about half the compiler time of a test program. Helpers in unnamed namespaces need names unique within the
# program.
function(tovrinax_test_program target)
  target_compile_options(${target} PRIVATE ${TOVRINAX_TEST_OPTIMIZATION})
  if(TOVRINAX_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    # A class one file defines for itself with a member of an unnamed-namespace type is fine; GCC
    # warns about it only because the batch includes that file like a header.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# tovrinax_library_build(TARGET): a library of the program's code (a module, the MCP server's, the
# speech helper's) compiles with the shared precompiled header, and in batches of sixteen sources, as
# the test programs do: a library's files share most of their headers, so this about halves the
# compiler time. File-local names must be unique within the library. The target must link fmt::fmt,
# whose header the precompiled one includes, built for its shared library.
function(tovrinax_library_build target)
  target_precompile_headers(${target} REUSE_FROM tovrinax_pch)
  if(TOVRINAX_UNITY_MODULES)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

function(tovrinax_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;DEPS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  set(target tovrinax_${M_NAME})
  add_library(${target} STATIC ${M_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/app)
  target_link_libraries(${target} PUBLIC ${M_DEPS} ${M_PUBLIC_LIBS} PRIVATE ${M_PRIVATE_LIBS} fmt::fmt)
  tovrinax_library_build(${target})
endfunction()

# A module's tests go into a program of their own, or with PROGRAM into a program shared with the
# tests of other modules, "tovrinax_<PROGRAM>_group_tests": its sources compile as one unit, so the
# GoogleTest, JSON and fmt code they share is instantiated and optimised once for all of them (about
# 40 % less compiler time than a program each). The test names are the same either way. File-local
# names must then be unique within the shared program, and the program takes no fixtures and no
# settings of one module's own.
function(tovrinax_tests)
  cmake_parse_arguments(T "" "NAME;PROGRAM" "SOURCES;DEPS;FIXTURES" ${ARGN})
  if(NOT TOVRINAX_BUILD_TESTS)
    return()
  endif()
  if(T_PROGRAM)
    if(T_FIXTURES)
      message(FATAL_ERROR "tests ${T_NAME}: a shared test program takes no fixtures")
    endif()
    set(target tovrinax_${T_PROGRAM}_group_tests)
  else()
    set(target tovrinax_${T_NAME}_tests)
    if(TARGET ${target})
      message(FATAL_ERROR "tests ${T_NAME}: defined twice")
    endif()
  endif()
  if(NOT TARGET ${target})
    add_executable(${target})
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock tovrinax_test_main fmt::fmt)
    target_precompile_headers(${target} REUSE_FROM tovrinax_test_pch)
    tovrinax_test_program(${target})
    if(T_PROGRAM)
      set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE 0)
    endif()
    set(properties ENVIRONMENT "TOVRINAX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    if(T_FIXTURES)
      list(APPEND properties FIXTURES_REQUIRED "${T_FIXTURES}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
  endif()
  target_sources(${target} PRIVATE ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_DEPS})
endfunction()

# tovrinax_programs_target(): the target "tovrinax_programs", everything the default build makes
# except the unit-test programs (targets named *_tests, the fuzz targets and the tests' precompiled
# header and main). The test command builds it first and starts the program-level tests, which need only the
# programs and the stand-ins, while the unit-test programs compile beside them. Call it after every
# directory is added.
function(tovrinax_programs_target)
  set(pending ${PROJECT_SOURCE_DIR})
  set(targets)
  while(pending)
    list(POP_FRONT pending dir)
    get_property(here DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(below DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND targets ${here})
    list(APPEND pending ${below})
  endwhile()
  add_custom_target(tovrinax_programs)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(type STREQUAL "INTERFACE_LIBRARY" OR excluded OR target MATCHES "(_tests|_fuzz_target)$"
       OR target STREQUAL "tovrinax_test_pch" OR target STREQUAL "tovrinax_test_main")
      continue()
    endif()
    add_dependencies(tovrinax_programs ${target})
  endforeach()
endfunction()
