# Compiler settings shared by every target of the project.

find_package(Threads REQUIRED)

include("${CMAKE_CURRENT_LIST_DIR}/StationTools.cmake")

add_compile_options(-Wall -Wextra -Wformat=2)
if(STATION_WERROR)
  add_compile_options(-Werror)
endif()

# Test builds check that the event loop's own operations run on its thread.
if(STATION_TESTS)
  add_compile_definitions(STATION_LOOP_CHECKS)
endif()

# The board is 32-bit ARM: without these its C library keeps a 32-bit time_t,
# and every calendar conversion goes wrong after January 2038.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
endif()

if(STATION_SANITIZE)
  set(STATION_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${STATION_SAN_FLAGS})
  add_link_options(${STATION_SAN_FLAGS})
  # The sanitizers' reports need files and lines, not variables: line
  # tables alone (whatever -g the build type gives) compile and link in a
  # fraction of the time of full debug information.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-gline-tables-only)
  else()
    add_compile_options(-g1)
  endif()
endif()

if(STATION_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "STATION_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  # Coverage for libFuzzer in every library; only the fuzz programs link its
  # main. The tests' own folder leaves it out (tests/CMakeLists.txt).
  set(STATION_FUZZ_COVERAGE -fsanitize=fuzzer-no-link)
  add_compile_options(${STATION_FUZZ_COVERAGE})
endif()

# Where the real receiver captures live; tests skip when the folder is absent.
# It sits in shared/testdata beside the checkout (or beside the folder of
# worktrees that holds it).
if(NOT STATION_TESTDATA)
  foreach(candidate "${CMAKE_SOURCE_DIR}/../shared/testdata" "${CMAKE_SOURCE_DIR}/../../shared/testdata")
    if(IS_DIRECTORY "${candidate}")
      get_filename_component(candidate "${candidate}" ABSOLUTE)
      set(STATION_TESTDATA "${candidate}" CACHE PATH "Folder of real receiver captures")
      break()
    endif()
  endforeach()
endif()
if(NOT STATION_TESTDATA)
  set(STATION_TESTDATA "${CMAKE_SOURCE_DIR}/../shared/testdata")
endif()
