# Its caster and the caster's reader get a loopback of their own.
set(TEST_SANDBOX ON)
