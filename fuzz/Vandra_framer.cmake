# The byte-wise framer against a plain reference: arbitrary bytes must give
# exactly the frames that a position-by-position scan finds.
station_fuzz(fuzz_vandra_framer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_vandra_framer.cpp
  LIBS vandra
  SECONDS 5
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/vandra_framer)
target_include_directories(fuzz_vandra_framer PRIVATE ${STATION_TEST_SUPPORT_DIRS})
