# The bridge's minimal JSON parser on arbitrary text.
if(TARGET vandrabridge)
  station_fuzz(fuzz_bridge_json
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_bridge_json.cpp
    LIBS vandrabridge vandra
    SECONDS 5
    SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/bridge_json)
endif()
