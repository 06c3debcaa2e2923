# A consumer's message filter over sequences of MSM frames on a clock the
# input drives (fuzz_message_filter.cpp says what it plays and checks).
# Seeds: a 1 Hz board with strays, a 10 Hz board with bursts and a clock
# set back among older epochs; boards held for half a minute and more, on
# links whose delay falls or rises, two of them jittered; a near stray
# taken for the board's next epoch, then a hold (after a fall, in a rise).
station_fuzz(fuzz_message_filter
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_message_filter.cpp
  LIBS gnssmodule
  SECONDS 10
  MAX_LEN 4096
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/message_filter)
target_include_directories(fuzz_message_filter PRIVATE ${STATION_TEST_SUPPORT_DIRS})
