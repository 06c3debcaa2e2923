set(TEST_SANDBOX ON)  # the NMEA segment with its fixed key, in a private IPC namespace
set(TEST_LIBS board_sim)  # log-925, PSRDOP and BESTXYZ frames as the board simulator makes them
