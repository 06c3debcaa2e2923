# The front panel's messages are the start-up's, not built yet: the
# tests' recording stand-in takes their place.
set(TEST_SOURCES "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/PanelBridgeRecorder.cpp")
