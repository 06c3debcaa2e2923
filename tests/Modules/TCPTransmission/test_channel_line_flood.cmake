# In the sandbox: a flooded loop reads the board's ZDA late, and the
# receiver module would set the clock from it with `date -s`; there the
# stand-in takes the call. A minute of wall time: a well-behaved peer
# types a line a second through four floods in turn.
set(TEST_SANDBOX ON)
set(TEST_TIMEOUT 300)
