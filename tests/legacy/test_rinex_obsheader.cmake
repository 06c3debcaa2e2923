set(TEST_SANDBOX ON)  # the configuration segments' fixed keys: private IPC namespace
