# The older RINEX writer's range-log decoder on arbitrary bytes, seeded from
# real captures with compressed range logs.
if(TARGET legacy)
  station_fuzz(fuzz_legacy_range
    SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/fuzz_legacy_range.cpp"
    LIBS plain_call_group
    SECONDS 5
    SEEDS ${STATION_TESTDATA}/gavlab-novatel/test2_rcvr1.dat
          ${STATION_TESTDATA}/satpulse-bynav-m20/raw-obs-nav.excerpt.bin)
  target_include_directories(fuzz_legacy_range PRIVATE ${STATION_TEST_SUPPORT_DIRS})
endif()
