# The MQTT packet codec under the buffered framer: packets built here (up
# to the longest the framer holds) come back whole however the stream is
# cut, also when one read carries many of them; bytes from a broker give only
# well-formed packets or fault packets, and decoding them as CONNACK or
# PUBLISH stays inside their bodies.
station_fuzz(fuzz_mqtt_codec
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_mqtt_codec.cpp
  LIBS mqtt
  SECONDS 5
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/mqtt_codec)
