# The INI settings-file reader and writer on arbitrary files.
station_fuzz(fuzz_ini
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/fuzz_ini.cpp"
  LIBS sharedstate
  SECONDS 5
  SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/seeds/ini")
