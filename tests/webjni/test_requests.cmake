# Against the stand-in station; every refresh of the bridge's copies first
# runs a pass of the stand-in for the station's answers.
set(TEST_SANDBOX ON)
set(TEST_WRAP ${WEBJNI_WITH_WEBSHM})
set(TEST_SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/station_responder.cpp")
set(TEST_LIBS "-Wl,--wrap=WebReadConfig")
