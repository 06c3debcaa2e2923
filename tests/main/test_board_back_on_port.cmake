# The board simulator on the sandbox's own ptys, at a link under its root;
# the road's casters, broker and channels on a loopback of their own.
set(TEST_SANDBOX ON)
# The front panel's messages are the start-up's, not built yet: the
# tests' recording stand-in takes their place.
set(TEST_STANDINS panel_messages)
set(TEST_TIMEOUT 300)
