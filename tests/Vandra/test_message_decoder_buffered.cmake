# The framer runs over the station's real MQTT packet class.
set(TEST_LIBS mqtt)
