# The host's stand-ins, sysfs files, the shared records with their fixed
# keys and the source-table thread: in the sandbox. Board commands and the
# front panel's messages go to recorders in the start-up's place.
set(TEST_SANDBOX ON)
set(TEST_SOURCES
  "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/BoardCommandRecorder.cpp"
  "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/PanelBridgeRecorder.cpp")
