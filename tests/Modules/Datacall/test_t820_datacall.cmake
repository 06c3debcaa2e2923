# The older model's dial-up: the modem simulator in raw mode on
# <root>/dev/ttyS5, stand-ins for pppd, chat, killall and the modem script,
# a tun device ppp0, real shared records: in the sandbox only.
set(TEST_SANDBOX ON)
set(TEST_LIBS datacall_ppp station sharedstate)
set(TEST_SOURCES
  "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/PowerBridgeRecorder.cpp"
  "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/NetworkBridgeRecorder.cpp")
