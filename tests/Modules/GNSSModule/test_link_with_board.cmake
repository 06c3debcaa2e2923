# The corrections road: the NTRIP client feeds the board.
set(TEST_LIBS ntrip)
