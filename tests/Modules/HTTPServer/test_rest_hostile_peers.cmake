# The API listens on its fixed port 6060: inside the sandbox's own network,
# whose loopback gives the many source addresses of a crowd of strangers.
set(TEST_SANDBOX ON)
set(TEST_TIMEOUT 300)
