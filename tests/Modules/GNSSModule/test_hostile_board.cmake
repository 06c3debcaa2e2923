# A data channel relays what the board sends.
set(TEST_LIBS tcptransmission)
