# Packages are signed with the build's test key; the station's reboot,
# shutdown and restore are recording stand-ins.
set(TEST_LIBS upgrade_test_key)
set(TEST_SOURCES "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/PowerBridgeRecorder.cpp"
                 "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/PanelBridgeRecorder.cpp")
