# The GNSS framers over whole real captures (bytes per second, allocations
# per frame).
add_executable(bench_gnss_framers ${CMAKE_CURRENT_LIST_DIR}/bench_gnss_framers.cpp)
target_include_directories(bench_gnss_framers PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(bench_gnss_framers PRIVATE gnssmodule benchmark::benchmark)
if(COMMAND station_bench_smoke)  # defined in the test build only
  station_bench_smoke(bench_gnss_framers)
endif()
