# The NTRIP source-table line cutting, the list built from a saved answer
# and the stream mode's chunk decoder on arbitrary bytes, seeded with a
# source table and a chunked stream.
if(TARGET station)
  station_fuzz(fuzz_station_sourcetable
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_station_sourcetable.cpp
    LIBS plain_call_group
    SECONDS 5
    SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/station_sourcetable)
endif()
