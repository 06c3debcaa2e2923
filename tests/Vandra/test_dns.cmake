# Runs its own resolver on 127.0.0.1:53 and mounts its own resolver files.
set(TEST_SANDBOX ON)
