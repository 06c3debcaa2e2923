# Mounts a small tmpfs over the internal storage: private mount namespace.
set(TEST_SANDBOX ON)
