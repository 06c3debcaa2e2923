# Mounts a tmpfs and reads the sandbox's own process list; the front
# panel's messages go to the tests' recording stand-in.
set(TEST_SANDBOX ON)
set(TEST_SOURCES "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/PanelBridgeRecorder.cpp")
