# Loads the driver, starts hostapd and udhcpd through stand-ins and serves a
# DHCP client over a veth wlan0: in the sandbox only.
set(TEST_SANDBOX ON)
