# The reader of the older text configuration on arbitrary files.
station_fuzz(fuzz_config_old
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/fuzz_config_old.cpp"
  LIBS sharedstate
  SECONDS 5
  SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/seeds/config_old")
