# The same case under ThreadSanitizer, in its own build.
add_test(NAME VandraBridge.tsan.test_panel_threads
  COMMAND "${CMAKE_SOURCE_DIR}/tests/Vandra/tsan/run-tsan" "${CMAKE_BINARY_DIR}/tsan" tsan_test_panel_threads)
set_tests_properties(VandraBridge.tsan.test_panel_threads PROPERTIES
  LABELS "VandraBridge;tsan" TIMEOUT 1200 RESOURCE_LOCK tsan_build)
