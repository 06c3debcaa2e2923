# The small helpers are a library of their own beside the station control
# process, which these tests need none of.
set(TEST_LIBS tool)
