set(TEST_SANDBOX ON)  # the shared records with their fixed keys
