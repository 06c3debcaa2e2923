# System V segments with the station's fixed keys.
set(TEST_SANDBOX ON)
