# The upgrade upload's multipart cutter and zip directory check on arbitrary
# bodies. Seeds: a well-formed upload and a small zip archive.
station_fuzz(fuzz_upgrade_upload
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_upgrade_upload.cpp
  LIBS httpserver
  SECONDS 5
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/upgrade_upload)
