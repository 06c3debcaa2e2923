# The station's caster relaying one MSM source to many loopback clients,
# beside RTKLIB's str2str serving the same epochs (CPU per delivered byte,
# resident memory per client). The smoke run takes the small cases only.
add_executable(bench_ntrip_caster ${CMAKE_CURRENT_LIST_DIR}/bench_ntrip_caster.cpp)
target_include_directories(bench_ntrip_caster PRIVATE ${STATION_TEST_SUPPORT_DIRS})
target_link_libraries(bench_ntrip_caster PRIVATE ntrip benchmark::benchmark)
if(COMMAND station_bench_smoke)  # defined in the test build only
  add_test(NAME bench.bench_ntrip_caster
           COMMAND "${STATION_TEST_LAUNCHER}" $<TARGET_FILE:bench_ntrip_caster> --benchmark_filter=/4/20)
  set_tests_properties(bench.bench_ntrip_caster PROPERTIES LABELS bench TIMEOUT 300)
endif()
