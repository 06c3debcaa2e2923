# The API listens on its fixed port 6060 on every address: inside the
# sandbox's own network. Real clients (curl, Python's http.client) talk to
# it over loopback.
set(TEST_SANDBOX ON)
set(TEST_TIMEOUT 300)
