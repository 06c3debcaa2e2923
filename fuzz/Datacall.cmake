# Whatever the modem sends: the AT channel's line cutter and classifier with
# a command of each kind pending, and the tokenizer on every line they hand
# out, never leave their buffer or their line.
station_fuzz(fuzz_at_channel
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/fuzz_at_channel.cpp"
  LIBS datacall
  SECONDS 5
  SEEDS "${CMAKE_CURRENT_LIST_DIR}/seeds/at_channel")
