# The corrections road: the NTRIP client feeds the board.
set(TEST_LIBS ntrip)
# Real-time boards and links, judged by tenths of a second: each case alone.
set(TEST_SERIAL ON)
