set(TEST_SANDBOX ON)  # the shared records' fixed keys, the reboot stand-in
