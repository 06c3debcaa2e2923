# tools/run-station makes its own sandbox (namespaces, a root, the board
# simulator); the test runs it from outside, like a user in a terminal.
set(TEST_LABELS sandbox)
set(TEST_TIMEOUT 240)
