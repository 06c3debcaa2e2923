# The API listens on its fixed port 6060, the caster on 25001, the copper
# link is a veth link: inside the sandbox's own namespaces.
set(TEST_SANDBOX ON)
set(TEST_TIMEOUT 300)
