# Test helpers. Each test source becomes its own program and every test case
# runs in its own process (gtest_discover_tests), so the framework's
# process-wide singletons start fresh for each case.

include(GoogleTest)
find_package(GTest REQUIRED)

set(STATION_SANDBOX "${CMAKE_SOURCE_DIR}/tests/sandbox/run-in-sandbox")
set(STATION_TEST_ENV
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "STATION_TESTDATA=${STATION_TESTDATA}"
  "STATION_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "STATION_BINARY_DIR=${CMAKE_BINARY_DIR}")

# Host guards: a test outside the sandbox that reaches the station's clock
# setting or a power command must not set this machine's clock or stop it
# (the sandbox has stand-ins of its own). Reads of the clock pass through.
set(STATION_HOST_GUARDS "${CMAKE_BINARY_DIR}/host-guards")
file(MAKE_DIRECTORY "${STATION_HOST_GUARDS}")
file(WRITE "${STATION_HOST_GUARDS}/date" [=[#!/bin/sh
# Refuses to set the clock; anything else is the real date.
taken=""
for arg in "$@"; do
  if [ -n "$taken" ]; then taken=""; continue; fi
  case "$arg" in
    -d|--date|-r|--reference|-f|--file) taken=yes ;;
    -s|-s*|--set|--set=*) echo "date: a test may not set the host's clock: $*" >&2; exit 1 ;;
    [0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]*) echo "date: a test may not set the host's clock: $*" >&2; exit 1 ;;
  esac
done
exec /bin/date "$@"
]=])
foreach(power reboot poweroff halt shutdown hwclock)
  file(WRITE "${STATION_HOST_GUARDS}/${power}"
    "#!/bin/sh\necho \"${power}: a test may not run the host's ${power}: $*\" >&2\nexit 1\n")
endforeach()
file(GLOB guards "${STATION_HOST_GUARDS}/*")
file(CHMOD ${guards} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# station-test-env: exports STATION_TEST_ENV and, outside the sandbox (no
# system root set), puts the host guards first on PATH; then runs its
# arguments.
set(STATION_TEST_LAUNCHER "${CMAKE_BINARY_DIR}/station-test-env")
set(launcher_text "#!/bin/sh\n")
foreach(assignment IN LISTS STATION_TEST_ENV)
  string(APPEND launcher_text "export '${assignment}'\n")
endforeach()
string(APPEND launcher_text "[ -n \"\${STATIOND_SYSROOT:-}\" ] || export PATH=\"${STATION_HOST_GUARDS}:\$PATH\"\n")
string(APPEND launcher_text "exec \"$@\"\n")
file(WRITE "${STATION_TEST_LAUNCHER}" "${launcher_text}")
file(CHMOD "${STATION_TEST_LAUNCHER}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The tests' own sources (those under tests/) are built without
# optimisation: they hold no hot code, and under the sanitizers optimising
# them took most of the build's time. The sanitizers check them the same.
# They all share one precompiled header (station_test_pch below); a product
# source compiled into a test program keeps the product's options and
# compiles without it.
set(STATION_TEST_UNIT_OPTIONS -O0)
# `if (x) EXPECT_EQ(a, b);` is unambiguous: GoogleTest's assertions shield
# their inner else with a switch. g++ 12 warns of a dangling else there all
# the same (clang does not, and still checks the tests' own ifs); only the
# tests' own units, only under g++.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND STATION_TEST_UNIT_OPTIONS -Wno-dangling-else)
endif()
function(station_test_units)
  foreach(source IN LISTS ARGN)
    get_filename_component(path "${source}" ABSOLUTE)
    string(FIND "${path}" "${CMAKE_SOURCE_DIR}/tests/" at)
    if(at EQUAL 0)
      set_property(SOURCE "${source}" APPEND PROPERTY COMPILE_OPTIONS ${STATION_TEST_UNIT_OPTIONS})
    else()
      set_property(SOURCE "${source}" PROPERTY SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# ccache takes a compilation with a precompiled header only when told that
# it need not look for __DATE__ and #define changes behind it.
if(STATION_CCACHE)
  set(STATION_TEST_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros ${STATION_CCACHE})
endif()

# station_test_pch(): the precompiled header of every test program:
# GoogleTest and the standard and system headers that most tests include
# (nothing of the station's, so that no test sees a header it did not ask
# for). It is compiled once, in a program of its own with the test units'
# options, and every test program reuses it (which needs the same options:
# a program's position-independent code, the directory's options, the
# units' optimisation). Called from the tests' folder, whose options the
# test programs have.
function(station_test_pch)
  file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/station_test_pch.cpp" CONTENT "int main() { return 0; }\n")
  add_executable(station_test_pch "${CMAKE_CURRENT_BINARY_DIR}/station_test_pch.cpp")
  target_link_libraries(station_test_pch PRIVATE GTest::gtest Threads::Threads)
  target_compile_options(station_test_pch PRIVATE ${STATION_TEST_UNIT_OPTIONS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # The header's time stamp would make every reuse a ccache miss.
    target_compile_options(station_test_pch PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
  target_precompile_headers(station_test_pch PRIVATE
    <gtest/gtest.h>
    <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <fstream>
    <functional> <map> <memory> <mutex> <set> <sstream> <string> <thread> <vector>
    <fcntl.h> <sys/socket.h> <sys/stat.h> <unistd.h>)
  if(STATION_TEST_COMPILER_LAUNCHER)
    set_target_properties(station_test_pch PROPERTIES CXX_COMPILER_LAUNCHER "${STATION_TEST_COMPILER_LAUNCHER}")
  endif()
endfunction()

# station_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [SANDBOX]
#               [SERIAL] [WRAP command...])
# SERIAL runs each case alone: cases that play a board in real time and
# judge what a station did with its epochs tenths of a second apart.
# SANDBOX runs discovery and every case inside tests/sandbox/run-in-sandbox:
# a temporary system root and private mount, network and IPC namespaces.
# WRAP names a command (with its arguments) that runs the test program, with
# the test environment set (and inside the sandbox with SANDBOX), for set-up
# that the program needs first.
function(station_gtest name)
  cmake_parse_arguments(T "SANDBOX;SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS;WRAP" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} station_test_support GTest::gtest GTest::gtest_main Threads::Threads)
  station_test_units(${T_SOURCES})
  target_precompile_headers(${name} REUSE_FROM station_test_pch)
  if(STATION_TEST_COMPILER_LAUNCHER)
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${STATION_TEST_COMPILER_LAUNCHER}")
  endif()
  if(T_SANDBOX)
    list(APPEND T_LABELS sandbox)
  endif()
  # The environment travels in a wrapper script: gtest_discover_tests cannot
  # pass a list-valued ENVIRONMENT property through.
  set(launcher "${STATION_TEST_LAUNCHER}" ${T_WRAP})
  if(T_SANDBOX)
    set(launcher "${STATION_SANDBOX};--" ${launcher})
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  string(REPLACE ";" "\\;" labels "${T_LABELS}")
  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}" RUN_SERIAL ${serial})
endfunction()

# station_gtest_dir(PREFIX <p> LIBS ...): one program per test_*.cpp in the
# calling folder. A file test_<x>.cmake beside test_<x>.cpp may set
# TEST_LIBS, TEST_SOURCES, TEST_STANDINS, TEST_LABELS, TEST_TIMEOUT,
# TEST_SANDBOX (ON), TEST_SERIAL (ON) or TEST_WRAP (station_gtest's WRAP) before the program is
# made. TEST_STANDINS names seams of the bridge (src/VandraBridge/Seams.cmake)
# whose recording stand-ins (tests/support) replace the real units.
function(station_gtest_dir)
  cmake_parse_arguments(D "" "PREFIX" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp")
  foreach(src IN LISTS tests)
    get_filename_component(stem "${src}" NAME_WE)
    set(TEST_LIBS "")
    set(TEST_SOURCES "")
    set(TEST_STANDINS "")
    set(TEST_LABELS "")
    set(TEST_TIMEOUT "")
    set(TEST_SANDBOX OFF)
    set(TEST_SERIAL OFF)
    set(TEST_WRAP "")
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${stem}.cmake")
      include("${CMAKE_CURRENT_SOURCE_DIR}/${stem}.cmake")
    endif()
    foreach(seam IN LISTS TEST_STANDINS)
      if(NOT TARGET standin_${seam})
        message(FATAL_ERROR "${stem}: no stand-in for a seam named ${seam}")
      endif()
      list(APPEND TEST_LIBS standin_${seam})
    endforeach()
    set(extra "")
    if(TEST_SANDBOX)
      set(extra SANDBOX)
    endif()
    if(TEST_SERIAL)
      list(APPEND extra SERIAL)
    endif()
    if(TEST_WRAP)
      list(APPEND extra WRAP ${TEST_WRAP})
    endif()
    if(TEST_TIMEOUT)
      list(APPEND extra TIMEOUT ${TEST_TIMEOUT})
    endif()
    station_gtest(${D_PREFIX}_${stem}
      SOURCES "${src}" ${TEST_SOURCES}
      LIBS ${D_LIBS} ${TEST_LIBS}
      LABELS ${D_PREFIX} ${TEST_LABELS}
      ${extra})
  endforeach()
endfunction()

# station_fuzz(<name> SOURCES ... [LIBS ...] [SECONDS s] [MAX_LEN bytes] [SEEDS files-or-folders...])
# A libFuzzer program and a short bounded run of it as a test. Seeds that do
# not exist (no testdata folder) are left out. MAX_LEN (default 65536) bounds
# the inputs: a target whose faults hide in one frame or sentence gets a
# length near the real frame sizes, so that a short run explores such inputs
# instead of long ones.
function(station_fuzz name)
  cmake_parse_arguments(F "" "SECONDS;MAX_LEN" "SOURCES;LIBS;SEEDS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 5)
  endif()
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 65536)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_test(NAME fuzz.${name}
    COMMAND "${STATION_TEST_LAUNCHER}" "${CMAKE_SOURCE_DIR}/fuzz/run-fuzz" $<TARGET_FILE:${name}> ${F_SECONDS}
            ${F_MAX_LEN} ${F_SEEDS})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# station_bench_smoke(<target>): runs a benchmark program once, briefly, so that
# CI knows it still works; real figures come from tools/bench.
function(station_bench_smoke target)
  add_test(NAME bench.${target} COMMAND "${STATION_TEST_LAUNCHER}" $<TARGET_FILE:${target}> --benchmark_min_time=0.01)
  set_tests_properties(bench.${target} PROPERTIES LABELS bench TIMEOUT 300)
endfunction()
