# What casters and sources send the station: the chunked streams of NTRIP
# 2.0 read the same however they are cut, and a caster's answer gives a
# status line and header values inside it.
station_fuzz(fuzz_ntrip_answers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ntrip_answers.cpp
  LIBS ntrip
  SECONDS 5
  MAX_LEN 4096
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/ntrip_answers)
