# veth links, DHCP, addresses, the resolver file and the access point's
# daemons: in the sandbox's namespaces only.
set(TEST_SANDBOX ON)
set(TEST_SOURCES "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/PanelBridgeRecorder.cpp")
