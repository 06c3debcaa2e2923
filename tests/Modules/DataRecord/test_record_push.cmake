# Its FTP servers and pushes get a loopback of their own, away from the
# other FTP tests running beside it.
set(TEST_SANDBOX ON)
