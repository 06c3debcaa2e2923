# The channel is shared by several threads: run the same test once more
# under ThreadSanitizer, in the build of its own.
add_test(NAME Datacall.tsan.test_at_threads
  COMMAND "${CMAKE_SOURCE_DIR}/tests/Vandra/tsan/run-tsan" "${CMAKE_BINARY_DIR}/tsan" tsan_test_at_threads)
set_tests_properties(Datacall.tsan.test_at_threads PROPERTIES
  LABELS "Datacall;tsan" TIMEOUT 600 RESOURCE_LOCK tsan_build)
