# The board simulator's model, run in the test on a clock of its own.
set(TEST_LIBS board_sim)
