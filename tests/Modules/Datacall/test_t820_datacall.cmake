# The older model's dial-up: the modem simulator in raw mode on
# <root>/dev/ttyS5, stand-ins for pppd, chat, killall and the modem script,
# a tun device ppp0, real shared records: in the sandbox only.
set(TEST_SANDBOX ON)
set(TEST_LIBS plain_call_group sharedstate)
set(TEST_STANDINS power network_link)
