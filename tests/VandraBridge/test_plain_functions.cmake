# The panel's JSON functions are not under test: a recording stand-in.
set(TEST_STANDINS panel_messages)
