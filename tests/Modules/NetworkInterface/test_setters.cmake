# Changes interfaces and routes: in the sandbox's namespaces only.
set(TEST_SANDBOX ON)
