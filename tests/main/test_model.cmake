set(TEST_SANDBOX ON)  # a veth eth1 in the sandbox's own network namespace
# The front panel's messages are not under test: the recording stand-in
# takes their place.
set(TEST_SOURCES "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/PanelBridgeRecorder.cpp")
