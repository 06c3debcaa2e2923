# The route table's reader and its hexadecimal address columns on arbitrary
# text in the kernel's /proc/net/route form.
station_fuzz(fuzz_route_table
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/fuzz_route_table.cpp"
  LIBS networkinterface
  SECONDS 5
  SEEDS "${CMAKE_CURRENT_SOURCE_DIR}/seeds/route_table")
