# Changes the address of a veth link: in the sandbox's namespaces only.
set(TEST_SANDBOX ON)
set(TEST_TIMEOUT 300)
