# The recording channels' hold needs their library.
set(TEST_LIBS datarecord)
