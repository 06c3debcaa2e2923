set(TEST_SANDBOX ON)  # IPv6 sources of a prefix made local in the test's own namespace
