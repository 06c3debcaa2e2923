set(TEST_SANDBOX ON)  # the shared records with their fixed keys, in a private IPC namespace
# The start-up's panel functions are recording stand-ins; the panel
# simulator's frame builder and cutter check the station independently.
set(TEST_SOURCES "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/PanelBridgeRecorder.cpp")
set(TEST_LIBS panel_sim)
