# Each connection type waits for forty wanted messages from the board
# simulator; on a loaded machine that takes a while.
set(TEST_TIMEOUT 300)
