# Its FTP server and pushes get a loopback of their own, away from the
# other FTP tests running beside it.
set(TEST_SANDBOX ON)
# On a loaded machine the board's first RTCM can take a while.
set(TEST_TIMEOUT 300)
