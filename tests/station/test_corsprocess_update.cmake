set(TEST_SANDBOX ON)  # the monitor record with its fixed key; ports and GPIO files under the system root
# The start-up's board queue, port switch and reply path, reboot, panel
# functions and FTP flag are stand-ins; the loaders are simulator programs.
set(TEST_STANDINS board_command panel_messages power ftp_error_flag upgrade_port)
