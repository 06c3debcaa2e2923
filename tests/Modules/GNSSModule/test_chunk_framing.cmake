# Frames every real capture three ways under the sanitizers: about a minute
# alone, several on a busy machine.
set(TEST_TIMEOUT 600)
