# Packages are signed with the build's test key; the station's reboot,
# shutdown and restore are recording stand-ins.
set(TEST_LIBS upgrade_test_key)
set(TEST_STANDINS power panel_messages)
