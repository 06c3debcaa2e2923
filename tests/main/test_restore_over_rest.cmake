# The API's fixed port, the shared records with their fixed keys and the
# reboot stand-in: inside the sandbox.
set(TEST_SANDBOX ON)
