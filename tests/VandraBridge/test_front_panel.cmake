# The shared records with their fixed keys in a private IPC namespace, links
# on veths and the hostapd and udhcpc stand-ins of the sandbox.
set(TEST_SANDBOX ON)
set(TEST_LIBS panel_sim)  # the panel's frames built and cut as the panel does
