# A consumer's message filter over sequences of MSM frames on a clock the
# input drives (fuzz_message_filter.cpp says what it plays and checks).
# Seeds: strays of every kind beside a 1 Hz board; groups in step with a
# 10 Hz board's step sent together, from its first epochs; a second clock
# among a line's first frames; a frame timed to the board's present at the
# front of two holds' queues; holds on links that keep only the newest or
# the oldest; a jittered 10 Hz link whose delay falls and rises; two frames
# an epoch across the week's end; any frames of two types.
station_fuzz(fuzz_message_filter
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_message_filter.cpp
  LIBS gnssmodule
  SECONDS 10
  MAX_LEN 4096
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/message_filter)
target_include_directories(fuzz_message_filter PRIVATE ${STATION_TEST_SUPPORT_DIRS})
