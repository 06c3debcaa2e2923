# The board-command bridge is the start-up's; a recording stand-in takes its place.
set(TEST_SOURCES "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/BoardCommandRecorder.cpp")
