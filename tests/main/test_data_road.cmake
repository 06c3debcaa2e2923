# Its FTP server, broker, casters and channels get a loopback of their own,
# away from the other network tests running beside it.
set(TEST_SANDBOX ON)
# The front panel's messages are the start-up's, not built yet: the
# tests' recording stand-in takes their place.
set(TEST_SOURCES "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/PanelBridgeRecorder.cpp")
# The road runs at the board's real pace and waits for what each consumer
# needs; on a busy machine that and the decoders' runs take minutes. The
# limit is a safety net.
set(TEST_TIMEOUT 600)
