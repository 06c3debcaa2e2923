# The HTTP request parser: the same requests however the bytes are cut.
station_fuzz(fuzz_http_request
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_http_request.cpp
  LIBS vandra
  SECONDS 5
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/http_request)
