# Resolves names from a hosts file of its own, mounted over /etc/hosts.
set(TEST_SANDBOX ON)
