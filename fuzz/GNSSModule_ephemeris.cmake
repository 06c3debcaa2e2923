# The raw ephemeris decoders on arbitrary log bodies and streams. Seeds: the
# captures that hold GPS, GLONASS, Galileo, BeiDou and QZSS ephemeris logs.
station_fuzz(fuzz_gnss_ephemeris
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_gnss_ephemeris.cpp
  LIBS gnssmodule
  SECONDS 5
  MAX_LEN 16384
  SEEDS
    ${STATION_TESTDATA}/rtklib/oemv_200911218.gps
    ${STATION_TESTDATA}/satpulse-bynav-m20/raw-obs-nav.excerpt.bin)
target_include_directories(fuzz_gnss_ephemeris PRIVATE ${STATION_TEST_SUPPORT_DIRS})
