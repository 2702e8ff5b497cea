# Sanitised builds compile without optimisation, but the code that renders audio compiles with
# -O1 (still fully instrumented): the tests render minutes of audio through it.
function(tessaly_optimise_when_sanitised target)
  if(TESSALY_SANITIZE)
    target_compile_options(${target} PRIVATE -O1)
  endif()
endfunction()

# One library per folder: every .cpp in the folder (not in sub-folders) is a source.
# REGISTRATIONS names the sources that register kernels or units from static initialisers: they
# are built as an object library whose objects go on the link line of every program that links
# this library, so the registrations run even though nothing references them. PRIVATE_DEPS are
# packages only the library's sources include: their compile flags stay out of its users.
# RENDERS marks a library of render-path code (see tessaly_optimise_when_sanitised).
function(tessaly_library name)
  cmake_parse_arguments(A "RENDERS" "" "DEPS;PRIVATE_DEPS;REGISTRATIONS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(regs)
  foreach(r ${A_REGISTRATIONS})
    list(APPEND regs ${CMAKE_CURRENT_SOURCE_DIR}/${r})
  endforeach()
  if(regs)
    list(REMOVE_ITEM srcs ${regs})
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
  if(regs)
    add_library(${name}_registrations OBJECT ${regs})
    target_include_directories(${name}_registrations PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name}_registrations PUBLIC ${A_DEPS})
    target_link_libraries(${name} INTERFACE $<TARGET_OBJECTS:${name}_registrations>)
    add_dependencies(${name} ${name}_registrations)
  endif()
  if(A_RENDERS AND srcs)
    tessaly_optimise_when_sanitised(${name})
  endif()
endfunction()

# One test executable per test folder; every .cpp in it is a source. Each GoogleTest
# case becomes its own CTest test. Tests labelled "serial" (JACK server) never run in parallel.
function(tessaly_test name)
  cmake_parse_arguments(A "SERIAL" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_DEPS} tessaly_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  # Tests keep line tables only (enough for backtraces and sanitizer reports). -fPIC everywhere:
  # the Qt tests need it, and a shared header is only valid for code compiled with the same
  # setting. The tests' own code compiles without optimisation in every build (the libraries and
  # helpers they drive keep the build's level): a sixth less compile time than -O1, and the
  # tests take as long, their time being in what they drive.
  set(test_flags -g1 -fPIC -O0)
  target_compile_options(${name} PRIVATE ${test_flags})
  # Clang compiles GoogleTest's headers once for all test executables (its precompiled headers
  # load lazily; one header each would take gigabytes of disk per build folder). GCC's load
  # whole and gain nothing over parsing the headers again, so GCC builds go without.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    if(NOT TARGET tessaly_test_pch)
      add_library(tessaly_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
      target_link_libraries(tessaly_test_pch PRIVATE GTest::gtest GTest::gmock)
      target_compile_options(tessaly_test_pch PRIVATE ${test_flags})
      target_precompile_headers(tessaly_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> <vector> <string> <memory>
                                <functional> <map> <atomic> <thread> <cmath> <algorithm>)
    endif()
    target_precompile_headers(${name} REUSE_FROM tessaly_test_pch)
  endif()
  set(props TIMEOUT 300)
  if(A_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(TESSALY_TEST_SHARDS GREATER 0)
    # One process per shard rather than per test: under the sanitizers a process start costs
    # more than most tests.
    math(EXPR last "${TESSALY_TEST_SHARDS} - 1")
    foreach(i RANGE ${last})
      if(A_SERIAL)
        # The serial tests run JACK servers of their own.
        add_test(NAME ${name}.shard${i} COMMAND ${PROJECT_SOURCE_DIR}/cmake/rerun-after-jack-stall
                 $<TARGET_FILE:${name}> --gtest_brief=1)
      else()
        add_test(NAME ${name}.shard${i} COMMAND ${name} --gtest_brief=1)
      endif()
      if(name IN_LIST TESSALY_LONG_TESTS)
        set_tests_properties(${name}.shard${i} PROPERTIES COST 100)
      endif()
      set_tests_properties(${name}.shard${i} PROPERTIES ${props} TIMEOUT 1200
                           ENVIRONMENT "GTEST_TOTAL_SHARDS=${TESSALY_TEST_SHARDS};GTEST_SHARD_INDEX=${i};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
    endforeach()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()
endfunction()

# Leaves the named GoogleTest cases (a GTEST_FILTER pattern list, ":"-separated) out of a test
# executable's shards in the sanitizer builds: for listening sweeps and content checks that
# render minutes of audio through code other tests cover there too.
function(tessaly_test_normal_build_only name cases)
  if((TESSALY_SANITIZE OR TESSALY_TSAN) AND TESSALY_TEST_SHARDS GREATER 0)
    math(EXPR last "${TESSALY_TEST_SHARDS} - 1")
    foreach(i RANGE ${last})
      set_property(TEST ${name}.shard${i} APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-${cases}")
    endforeach()
  endif()
endfunction()

function(tessaly_bench name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  add_executable(${name} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
endfunction()
