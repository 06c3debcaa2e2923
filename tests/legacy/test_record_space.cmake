set(TEST_SANDBOX ON)  # tmpfs mounts, the semaphore key 5000 and the station segments (private namespaces)
