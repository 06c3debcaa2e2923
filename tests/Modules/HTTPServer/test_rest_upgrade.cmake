# The API listens on its fixed port 6060: inside the sandbox's own network.
# Packages are signed with the build's test key.
set(TEST_SANDBOX ON)
set(TEST_TIMEOUT 300)
set(TEST_LIBS upgrade_test_key)
