# The front panel's frame search and message handler on arbitrary bytes,
# seeded with request frames of every message.
if(TARGET station AND TARGET panel_sim)
  station_fuzz(fuzz_station_panel
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_station_panel.cpp ${CMAKE_SOURCE_DIR}/tests/support/stand-ins/PanelBridgeRecorder.cpp
    LIBS station panel_sim
    SECONDS 5
    SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/station_panel)
  target_include_directories(fuzz_station_panel PRIVATE ${STATION_TEST_SUPPORT_DIRS})
endif()
