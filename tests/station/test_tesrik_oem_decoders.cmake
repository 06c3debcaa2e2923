set(TEST_SANDBOX ON)  # the NMEA segment with its fixed key, in a private IPC namespace
