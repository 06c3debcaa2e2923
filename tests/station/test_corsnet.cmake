# veth links, the configuration segment with its fixed key, the udhcpc
# stand-in first on PATH and a DHCP server in a peer: in the sandbox.
set(TEST_SANDBOX ON)
