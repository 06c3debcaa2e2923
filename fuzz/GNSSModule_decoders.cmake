# The payload decoders of the GNSS messages: status logs, the compressed
# range log and the RTCM 3 message classes, seeded from real captures.
function(gnss_decoder_fuzz name family)
  station_fuzz(fuzz_gnss_${name}
    SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fuzz_gnss_decoders.cpp
    LIBS gnssmodule
    SECONDS 5
    SEEDS ${ARGN})
  target_compile_definitions(fuzz_gnss_${name} PRIVATE FUZZ_FAMILY=${family})
  target_include_directories(fuzz_gnss_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
endfunction()

gnss_decoder_fuzz(status_logs 1
  ${STATION_TESTDATA}/gavlab-novatel/OnceEachAgain.GPS
  ${STATION_TESTDATA}/gavlab-novatel/ParsingData2.GPS)
gnss_decoder_fuzz(rangecmp 2
  ${STATION_TESTDATA}/gavlab-novatel/test2_rcvr1.dat
  ${STATION_TESTDATA}/satpulse-bynav-m20/raw-obs-nav.excerpt.bin
  ${STATION_TESTDATA}/satpulse-bynav-m20/raw-cross.excerpt.bin)
gnss_decoder_fuzz(rtcm3_classes 3
  ${STATION_TESTDATA}/swiftnav-gnss-converters/trimble.rtcm
  ${STATION_TESTDATA}/swiftnav-gnss-converters/wn-rollover2.rtcm
  ${STATION_TESTDATA}/swiftnav-gnss-converters/hemi.rtcm)
