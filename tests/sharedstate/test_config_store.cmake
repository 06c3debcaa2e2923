set(TEST_SANDBOX ON)  # one case remounts the settings folder read-only
