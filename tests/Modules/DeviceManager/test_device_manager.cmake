# The record read on the loop thread while Setup runs on the upgrade thread,
# under ThreadSanitizer in its own build.
# tools/test builds that tree before the tests run; under ctest alone the
# first ThreadSanitizer test builds it, so the limit leaves room for that.
add_test(NAME DeviceManager.tsan.test_device_manager
  COMMAND "${CMAKE_SOURCE_DIR}/tests/Vandra/tsan/run-tsan" "${CMAKE_BINARY_DIR}/tsan" tsan_test_device_manager
          --gtest_filter=Identity.SetupOnAnotherThread*)
set_tests_properties(DeviceManager.tsan.test_device_manager PROPERTIES
  LABELS "DeviceManager;tsan" TIMEOUT 1200 RESOURCE_LOCK tsan_build)
