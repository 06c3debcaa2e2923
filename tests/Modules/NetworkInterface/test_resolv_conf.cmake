# Mounts its own resolver files and asks a resolver in a peer namespace.
set(TEST_SANDBOX ON)
