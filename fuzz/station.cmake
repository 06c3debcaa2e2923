# The station control unit's board-log decoders and NMEA helpers on
# arbitrary bytes, seeded with captures holding PSRDOP and BESTXYZ logs and
# NMEA sentences.
if(TARGET station)
  station_fuzz(fuzz_station_oem
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_station_oem.cpp
    LIBS plain_call_group
    SECONDS 5
    SEEDS
      ${STATION_TESTDATA}/gavlab-novatel/OnceEachAgain.GPS
      ${STATION_TESTDATA}/gavlab-novatel/ParsingData2.GPS
      ${STATION_TESTDATA}/gpsd/nmea-rtk.log)
  target_include_directories(fuzz_station_oem PRIVATE ${STATION_TEST_SUPPORT_DIRS})
endif()
