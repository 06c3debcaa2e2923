set(TEST_SANDBOX ON)  # a veth eth1 in the sandbox's own network namespace
