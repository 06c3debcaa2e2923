# The reboot stand-in, the FTP server on port 21 and the FTP tree's modes
# need the sandbox; the channels record, the upgrade packages are signed
# with the build's test key.
set(TEST_SANDBOX ON)
set(TEST_LIBS datarecord upgrade_test_key)
set(TEST_SOURCES "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/PanelBridgeRecorder.cpp")
