set(TEST_SANDBOX ON)  # the station segments' fixed keys (private IPC namespace) and the sandbox root
