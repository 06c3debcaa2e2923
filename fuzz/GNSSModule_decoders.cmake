# The payload decoders of the GNSS messages: status logs, the compressed
# range log and the RTCM 3 message classes, seeded from real captures.
# (gnss_fuzz comes from GNSSModule.cmake, included before this file.)
function(gnss_decoder_fuzz name family max_len)
  gnss_fuzz(${name} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fuzz_gnss_decoders.cpp ${family} ${max_len} ${ARGN})
endfunction()

gnss_decoder_fuzz(status_logs 1 16384
  ${STATION_TESTDATA}/gavlab-novatel/OnceEachAgain.GPS
  ${STATION_TESTDATA}/gavlab-novatel/ParsingData2.GPS)
gnss_decoder_fuzz(rangecmp 2 16384
  ${STATION_TESTDATA}/gavlab-novatel/test2_rcvr1.dat
  ${STATION_TESTDATA}/satpulse-bynav-m20/raw-obs-nav.excerpt.bin
  ${STATION_TESTDATA}/satpulse-bynav-m20/raw-cross.excerpt.bin)
gnss_decoder_fuzz(rtcm3_classes 3 4096
  ${STATION_TESTDATA}/swiftnav-gnss-converters/trimble.rtcm
  ${STATION_TESTDATA}/swiftnav-gnss-converters/wn-rollover2.rtcm
  ${STATION_TESTDATA}/swiftnav-gnss-converters/hemi.rtcm)
