# Servers listen on every address: inside the sandbox's own network.
set(TEST_SANDBOX ON)
