# Reads which interfaces the sandbox's namespace holds.
set(TEST_SANDBOX ON)
