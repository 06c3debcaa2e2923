# Starts stand-ins for the modem script and the connection manager, brings
# up a veth wwan0 and talks to the modem simulator: in the sandbox only.
set(TEST_SANDBOX ON)
set(TEST_LIBS networkinterface)
set(TEST_STANDINS power)
