# The GNSS framers: arbitrary bytes as they come from the board or a
# correction peer, one program per framer family, each also feeding all six
# framers the way the receiver does. Seeds are real captures.
# gnss_fuzz(<name> <source> <family> <max-len> seeds...): one family of a
# GNSS fuzz source built as its own program, its inputs a few frames long.
function(gnss_fuzz name source family max_len)
  station_fuzz(fuzz_gnss_${name}
    SOURCES ${source}
    LIBS gnssmodule
    SECONDS 5
    MAX_LEN ${max_len}
    SEEDS ${ARGN})
  target_compile_definitions(fuzz_gnss_${name} PRIVATE FUZZ_FAMILY=${family})
  target_include_directories(fuzz_gnss_${name} PRIVATE ${STATION_TEST_SUPPORT_DIRS})
endfunction()

function(gnss_framer_fuzz name family max_len)
  gnss_fuzz(${name} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fuzz_gnss_framers.cpp ${family} ${max_len} ${ARGN})
endfunction()

# Sentences are up to a few hundred bytes, RTCM 3 frames up to 1029, the
# board's binary logs a few kilobytes, replies a few hundred bytes.
gnss_framer_fuzz(nmea 1 512
  ${STATION_TESTDATA}/gpsd/ublox-zed-f9p-nmea.log
  ${STATION_TESTDATA}/gpsd/furuno_gl_ga.log
  ${STATION_TESTDATA}/gpsd/polarx2.log)
gnss_framer_fuzz(novatel 2 16384
  ${STATION_TESTDATA}/gavlab-novatel/test1_rcvr1.dat
  ${STATION_TESTDATA}/gavlab-novatel/OneEach.GPS
  ${STATION_TESTDATA}/satpulse-bynav-m20/raw-cross.excerpt.bin
  ${STATION_TESTDATA}/rtklib/oem3_20090410.gps)
gnss_framer_fuzz(rtcm3_cmr 3 4096
  ${STATION_TESTDATA}/swiftnav-gnss-converters/test_gal_eph.rtcm
  ${STATION_TESTDATA}/gpsd/ublox-zed-f9t-rtcm3.log
  ${STATION_TESTDATA}/swiftnav-gnss-converters/hemi.rtcm)
gnss_framer_fuzz(replies 4 1024
  ${CMAKE_CURRENT_LIST_DIR}/seeds/gnss_replies
  ${STATION_TESTDATA}/gavlab-novatel/ascii_version_test_data_oem5_dlv3.log)
