# Applies addresses, pings over veth links and moves the default route: in
# the sandbox's namespaces only.
set(TEST_SANDBOX ON)
