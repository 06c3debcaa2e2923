# The configuration and monitor segments with their fixed keys, the sendmail
# stand-in first on PATH and an SMTP sink on loopback: in the sandbox. The
# FTP error flag is the start-up's; a recording stand-in takes its place.
set(TEST_SANDBOX ON)
set(TEST_SOURCES "${CMAKE_SOURCE_DIR}/tests/support/stand-ins/FtpErrorFlagRecorder.cpp")
