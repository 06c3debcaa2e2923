# The same cases under ThreadSanitizer, in its own build.
add_test(NAME VandraBridge.tsan.test_command_threads
  COMMAND "${CMAKE_SOURCE_DIR}/tests/Vandra/tsan/run-tsan" "${CMAKE_BINARY_DIR}/tsan" tsan_test_command_threads)
set_tests_properties(VandraBridge.tsan.test_command_threads PROPERTIES
  LABELS "VandraBridge;tsan" TIMEOUT 1200 RESOURCE_LOCK tsan_build)
