# The older RINEX writer's ephemeris decoders on arbitrary bytes, seeded from
# the captures that hold GPS, GLONASS and Galileo ephemeris logs.
if(TARGET legacy)
  station_fuzz(fuzz_legacy_ephemeris
    SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/fuzz_legacy_ephemeris.cpp"
    LIBS plain_call_group
    SECONDS 5
    SEEDS ${STATION_TESTDATA}/rtklib/oemv_200911218.gps
          ${STATION_TESTDATA}/satpulse-bynav-m20/raw-obs-nav.excerpt.bin)
  target_include_directories(fuzz_legacy_ephemeris PRIVATE ${STATION_TEST_SUPPORT_DIRS})
endif()
