# Real DHCP client and server on the test network.
set(TEST_SANDBOX ON)
