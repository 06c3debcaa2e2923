# The REST API listens on its fixed port 6060: inside the sandbox's own
# network.
set(TEST_SANDBOX ON)
set(TEST_LIBS httpserver datarecord)
