# Deferred events are posted from many threads: run the same test once more
# under ThreadSanitizer, in a build of its own.
add_test(NAME Vandra.tsan.test_event
  COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/tsan/run-tsan" "${CMAKE_BINARY_DIR}/tsan")
set_tests_properties(Vandra.tsan.test_event PROPERTIES LABELS "Vandra;tsan" TIMEOUT 600 RESOURCE_LOCK tsan_build)
