set(TEST_SANDBOX ON)  # the shared records with their fixed keys, in a private IPC namespace
set(TEST_SOURCES "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/PanelBridgeRecorder.cpp")
set(TEST_LIBS panel_sim)  # the frames the test writes in the station's place
