# In the sandbox: the capture-time replay runs the board's clock at the
# capture's time of week, and the receiver module sets the system clock from
# its ZDA with `date -s`; there the stand-in takes the call.
set(TEST_SANDBOX ON)
# Fifty reconnects to str2str, each a server started anew.
set(TEST_TIMEOUT 300)
# Real-time boards and links, judged by tenths of a second: each case alone.
set(TEST_SERIAL ON)
