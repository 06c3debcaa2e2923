# The tables are shared by several threads: run the same test once more
# under ThreadSanitizer, in the build of its own.
add_test(NAME NetworkInterface.tsan.test_table_threads
  COMMAND "${CMAKE_SOURCE_DIR}/tests/Vandra/tsan/run-tsan" "${CMAKE_BINARY_DIR}/tsan" tsan_test_table_threads)
set_tests_properties(NetworkInterface.tsan.test_table_threads PROPERTIES
  LABELS "NetworkInterface;tsan" TIMEOUT 600 RESOURCE_LOCK tsan_build)
