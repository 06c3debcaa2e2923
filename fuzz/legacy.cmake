# The older code base's stream framers: arbitrary bytes through all six,
# seeded with real captures of each format.
if(TARGET legacy)
  station_fuzz(fuzz_legacy_framers
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_legacy_framers.cpp
    LIBS plain_call_group
    SECONDS 5
    SEEDS
      ${STATION_TESTDATA}/gavlab-novatel/OneEach.GPS
      ${STATION_TESTDATA}/satpulse-bynav-m20/raw-cross.excerpt.bin
      ${STATION_TESTDATA}/swiftnav-gnss-converters/hemi.rtcm
      ${STATION_TESTDATA}/gpsd/polarx2.log)
  target_include_directories(fuzz_legacy_framers PRIVATE ${CMAKE_SOURCE_DIR}/tests/legacy)
endif()
