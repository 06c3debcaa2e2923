# A REST setting body on its way through the connection, the route and the
# handler with every log line built (as "-v" builds them): its cost must
# grow in step with its size (the fitted complexity, expected N).
add_executable(bench_rest_body ${CMAKE_CURRENT_LIST_DIR}/bench_rest_body.cpp)
target_link_libraries(bench_rest_body PRIVATE httpserver benchmark::benchmark)
if(COMMAND station_bench_smoke)  # defined in the test build only
  station_bench_smoke(bench_rest_body)
endif()
