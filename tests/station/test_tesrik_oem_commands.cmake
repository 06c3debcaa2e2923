# The board-command bridge is the start-up's; a recording stand-in takes its place.
set(TEST_STANDINS board_command)
