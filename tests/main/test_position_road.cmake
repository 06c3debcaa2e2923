# Its caster and the caster's reader get a loopback of their own.
set(TEST_SANDBOX ON)
# Each case waits up to two minutes for the road to carry enough epochs, and
# took well over one on a busy machine; the case's limit lies beyond that
# wait and the decoders' runs after it, as a safety net.
set(TEST_TIMEOUT 300)
