set(TEST_SANDBOX ON)  # loads and unloads kernel modules through the sandbox stand-ins
