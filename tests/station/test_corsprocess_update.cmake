set(TEST_SANDBOX ON)  # the monitor record with its fixed key; ports and GPIO files under the system root
# The start-up's board queue, port switch and reply path, reboot, panel
# functions and FTP flag are stand-ins; the loaders are simulator programs.
set(TEST_SOURCES
  "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/BoardCommandRecorder.cpp"
  "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/PanelBridgeRecorder.cpp"
  "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/PowerBridgeRecorder.cpp"
  "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/FtpErrorFlagRecorder.cpp"
  "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/UpgradeBridgeRecorder.cpp")
