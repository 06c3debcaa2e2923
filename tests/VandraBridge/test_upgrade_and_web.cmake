set(TEST_SANDBOX ON)  # the monitor record with its fixed key, the web start stand-in
# The panel's JSON functions are not under test: a recording stand-in.
set(TEST_SOURCES "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/PanelBridgeRecorder.cpp")
