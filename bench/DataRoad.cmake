# The whole data road with every output on: CPU time per second of board
# data and peak resident memory of the station's process, its peers
# (str2str, mosquitto, pyftpdlib) outside it. The wiring is the end-to-end
# test's (tests/support/station/DataRoad.h); its temporary folders and peers need
# the test helpers' source file (which needs GoogleTest), and the front
# panel's messages the recording stand-in of the bridge's panel_messages
# seam (built here from its source: the optimised build has no tests).
find_package(GTest QUIET)
if(TARGET startup AND TARGET board_simulator AND GTest_FOUND)
  add_executable(bench_data_road ${CMAKE_CURRENT_LIST_DIR}/bench_data_road.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/AllocationCount.cpp
                                 ${CMAKE_SOURCE_DIR}/tests/support/TestSupport.cpp
                                 ${CMAKE_SOURCE_DIR}/tests/support/stand-ins/PanelBridgeRecorder.cpp)
  target_include_directories(bench_data_road PRIVATE ${STATION_TEST_SUPPORT_DIRS})
  target_compile_definitions(bench_data_road PRIVATE BENCH_BINARY_DIR="${CMAKE_BINARY_DIR}"
                                                     BENCH_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(bench_data_road PRIVATE startup GTest::gtest benchmark::benchmark)
  add_dependencies(bench_data_road board_simulator)
  if(COMMAND station_bench_smoke)  # defined in the test build only
    add_test(NAME bench.bench_data_road
             COMMAND "${STATION_TEST_LAUNCHER}" $<TARGET_FILE:bench_data_road> --window=1 --benchmark_filter=Road/10/)
    set_tests_properties(bench.bench_data_road PROPERTIES LABELS bench TIMEOUT 300)
  endif()
endif()
