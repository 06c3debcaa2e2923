# "date" must be the stand-in of the sandbox; the FTP upload runs a server on
# the sandbox's loopback.
set(TEST_SANDBOX ON)
