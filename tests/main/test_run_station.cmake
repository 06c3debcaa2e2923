# tools/run-station makes its own sandbox (namespaces, a root, the board
# simulator); the test runs it from outside, like a user in a terminal.
set(TEST_LABELS sandbox)
# The position cases wait for a whole pass of a capture at a third of its
# pace, which took over three minutes on a busy machine.
set(TEST_TIMEOUT 300)
