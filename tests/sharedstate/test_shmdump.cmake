set(TEST_LIBS shmdump_catalogue)
# The live case attaches the segments with their fixed keys.
set(TEST_SANDBOX ON)
