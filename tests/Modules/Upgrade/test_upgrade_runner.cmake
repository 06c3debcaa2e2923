# Each case signs its package with the instrumented signing tool; on a busy
# machine starting and ending that program costs seconds each time, which
# took the manifest table past two minutes. The limit is a safety net.
set(TEST_TIMEOUT 300)
# Claims from several threads and status reads during a run, under
# ThreadSanitizer in its own build.
# tools/test builds that tree before the tests run; under ctest alone the
# first ThreadSanitizer test builds it, so the limit leaves room for that.
add_test(NAME Upgrade.tsan.test_upgrade_runner
  COMMAND "${CMAKE_SOURCE_DIR}/tests/Vandra/tsan/run-tsan" "${CMAKE_BINARY_DIR}/tsan" tsan_test_upgrade_runner
          --gtest_filter=Claims.*)
set_tests_properties(Upgrade.tsan.test_upgrade_runner PROPERTIES
  LABELS "Upgrade;tsan" TIMEOUT 1200 RESOURCE_LOCK tsan_build)
