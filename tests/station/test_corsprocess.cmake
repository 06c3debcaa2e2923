set(TEST_SANDBOX ON)  # the shared records with their fixed keys, the formatter stand-in, mounts
# The start-up's board queue, panel functions, reboot, shutdown and restore
# are recording stand-ins; the panel simulator's frame builder writes the
# panel's frames.
set(TEST_SOURCES
  "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/BoardCommandRecorder.cpp"
  "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/PanelBridgeRecorder.cpp"
  "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/PowerBridgeRecorder.cpp")
set(TEST_LIBS panel_sim shmdump_catalogue)
