# A data channel relays what the board sends.
set(TEST_LIBS tcptransmission)
# Real-time boards and links, judged by tenths of a second: each case alone.
set(TEST_SERIAL ON)
