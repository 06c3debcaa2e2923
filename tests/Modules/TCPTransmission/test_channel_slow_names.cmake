# Mounts resolver files of its own and holds 127.0.0.1:53 with a nameserver
# that never answers.
set(TEST_SANDBOX ON)
