# Its FTP server, broker, casters and channels get a loopback of their own,
# away from the other network tests running beside it.
set(TEST_SANDBOX ON)
