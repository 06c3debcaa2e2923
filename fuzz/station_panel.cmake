# The front panel's frame search and message handler on arbitrary bytes,
# seeded with request frames of every message; the bridge's panel_messages
# seam is the tests' recording stand-in.
if(TARGET station AND TARGET panel_sim)
  station_fuzz(fuzz_station_panel
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_station_panel.cpp
    LIBS plain_call_group panel_sim standin_panel_messages
    SECONDS 5
    SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/station_panel)
  target_include_directories(fuzz_station_panel PRIVATE ${STATION_TEST_SUPPORT_DIRS})
endif()
