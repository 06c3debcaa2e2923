# JSON parser: arbitrary text, as read from the configuration file or a REST body.
station_fuzz(fuzz_json
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_json.cpp
  LIBS vandra
  SECONDS 5
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/json)
