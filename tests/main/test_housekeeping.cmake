# The front panel's messages are the start-up's, not built yet: the
# tests' recording stand-in takes their place.
set(TEST_STANDINS panel_messages)
