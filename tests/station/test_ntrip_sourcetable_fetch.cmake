# The shared records with their fixed keys, name look-ups and a caster of
# the test's own on loopback: in the sandbox.
set(TEST_SANDBOX ON)
