# The HTTP request parser: the same requests however the bytes are cut.
station_fuzz(fuzz_http_request
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_http_request.cpp
  LIBS vandra
  SECONDS 5
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/http_request)
# The buffered framer over a stand-in MQTT packet class.
station_fuzz(fuzz_buffered_framer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_buffered_framer.cpp
  LIBS vandra
  SECONDS 5
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/buffered_framer)
target_include_directories(fuzz_buffered_framer PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
