# The GNSS framers over whole real captures (bytes per second, allocations
# per frame).
add_executable(bench_gnss_framers ${CMAKE_CURRENT_LIST_DIR}/bench_gnss_framers.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/AllocationCount.cpp)
target_include_directories(bench_gnss_framers PRIVATE ${STATION_TEST_SUPPORT_DIRS})
target_link_libraries(bench_gnss_framers PRIVATE gnssmodule benchmark::benchmark)

# The receive path from the pty read to N subscribed consumers, over the
# captures the board simulator replays by default.
add_executable(bench_gnss_receive ${CMAKE_CURRENT_LIST_DIR}/bench_gnss_receive.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/AllocationCount.cpp)
target_include_directories(bench_gnss_receive PRIVATE ${STATION_TEST_SUPPORT_DIRS})
target_compile_definitions(bench_gnss_receive PRIVATE
  BENCH_CAPTURES="${CMAKE_SOURCE_DIR}/tools/board_simulator/data")
target_link_libraries(bench_gnss_receive PRIVATE gnssmodule benchmark::benchmark)

if(COMMAND station_bench_smoke)  # defined in the test build only
  station_bench_smoke(bench_gnss_framers)
  station_bench_smoke(bench_gnss_receive)
endif()

# Framing, and framing with the range logs decoded, over the binary captures
# concatenated (about 35 MB), beside RTKLIB's convbin decoding the same file.
add_executable(bench_hot_road ${CMAKE_CURRENT_LIST_DIR}/bench_hot_road.cpp
                              ${CMAKE_CURRENT_LIST_DIR}/AllocationCount.cpp)
target_include_directories(bench_hot_road PRIVATE ${STATION_TEST_SUPPORT_DIRS})
target_link_libraries(bench_hot_road PRIVATE gnssmodule benchmark::benchmark)
if(COMMAND station_bench_smoke)  # defined in the test build only
  station_bench_smoke(bench_hot_road)
endif()
