# The RINEX converter on arbitrary range logs and ephemerides, and its
# number writer on arbitrary doubles. Seeds: captures with range logs and
# ephemerides of every system.
station_fuzz(fuzz_rinex_convert
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_rinex_convert.cpp
  LIBS datarecord
  SECONDS 5
  SEEDS
    ${STATION_TESTDATA}/rtklib/oemv_200911218.gps
    ${STATION_TESTDATA}/satpulse-bynav-m20/raw-obs-nav.excerpt.bin)
target_include_directories(fuzz_rinex_convert PRIVATE ${STATION_TEST_SUPPORT_DIRS})
