# Real captures converted to RINEX 3.04 files, beside RTKLIB's convbin on
# the same bytes (run as a child in the same benchmark).
add_executable(bench_rinex_convert ${CMAKE_CURRENT_LIST_DIR}/bench_rinex_convert.cpp)
target_include_directories(bench_rinex_convert PRIVATE ${STATION_TEST_SUPPORT_DIRS})
target_link_libraries(bench_rinex_convert PRIVATE datarecord benchmark::benchmark)
if(COMMAND station_bench_smoke)  # defined in the test build only
  station_bench_smoke(bench_rinex_convert)
endif()
