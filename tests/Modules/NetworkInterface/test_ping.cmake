# Raw ICMP sockets on veth links to peer namespaces.
set(TEST_SANDBOX ON)
