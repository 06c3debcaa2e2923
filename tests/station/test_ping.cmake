set(TEST_SANDBOX ON)  # a veth pair to a peer network namespace; ping stand-in in the root
