set(TEST_SANDBOX ON)  # mounts tmpfs file systems and runs the formatter stand-in
