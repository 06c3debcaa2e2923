# Framework parsers that face outside input on the loop thread: pipelined
# HTTP requests, a broker's MQTT packets and JSON bodies, whose cost must
# grow linearly with their size (each reports its fitted complexity).
add_executable(bench_vandra_parsers ${CMAKE_CURRENT_LIST_DIR}/bench_vandra_parsers.cpp)
target_link_libraries(bench_vandra_parsers PRIVATE vandra mqtt benchmark::benchmark)
if(COMMAND station_bench_smoke)  # defined in the test build only
  station_bench_smoke(bench_vandra_parsers)
endif()

# A client output's send queue frame by frame: written to a connected peer,
# and held at its cap for a peer that is away (allocations and time per
# frame).
add_executable(bench_send_queue ${CMAKE_CURRENT_LIST_DIR}/bench_send_queue.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/AllocationCount.cpp)
target_include_directories(bench_send_queue PRIVATE ${STATION_TEST_SUPPORT_DIRS})
target_link_libraries(bench_send_queue PRIVATE vandra benchmark::benchmark)
if(COMMAND station_bench_smoke)  # defined in the test build only
  station_bench_smoke(bench_send_queue)
endif()
