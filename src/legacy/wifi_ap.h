#pragma once
// The older code base's Wi-Fi access-point bring-up: loading the kernel
// modules of the WL18xx driver stack, starting and stopping the access point
// through the installation's scripts, and rewriting single lines of the
// hostapd and udhcpd configuration files and of the Bluetooth server
// script. Nothing in the station calls them; the live Wi-Fi handling is the
// Wi-Fi module's.
//
// Contract:
// - Any thread; each call blocks it for the pauses between its commands.
//   Calls that edit the same file are not serialised against each other.
// - Module loading, the scripts and killall are fixed commands through the
//   framework's shell-command layer; their results are not examined. Every
//   path goes through the system root.
// - A line edit reads the file, replaces that one line (keeping its line
//   end) and writes it back atomically with the file's permissions; a file
//   that is missing or has fewer lines is left as it is. No shell line is
//   built from a value.
// - Values are written verbatim, except that a value holding a control
//   byte is refused (-1, nothing written): a line break would add
//   directives. The Bluetooth name goes into its script line as one
//   single-quoted shell word. The password is never printed.

// Pause between the commands, in milliseconds; tests replace it.
extern void (*Wlan0_Pause)(int ms);

// Loads cfg80211, mac80211, wlcore, wlcore_sdio and wl18xx, then reloads
// wl18xx. 0.
int Wlan0_Init();
// Removes hostapd's run-time folder when it exists, loads wl18xx and runs
// ap_start.sh. 0.
int Wlan0_Start_AP();
// Unloads wl18xx, stops every udhcpd and runs ap_stop.sh. 0.
int Wlan0_Stop_AP();
// The access point's IPv4 address a.b.c.d (four ints, each 0 to 255) into
// ap_start.sh (line 10) and udhcpd.conf (range .20 to .254 on lines 5 and
// 6, router on line 67). 0; -1 for a null or invalid address.
int Wlan0_Set_IPAddr(const int* address);
// wep_key0="password" on line 375 of hostapd.conf. 0; -1 when refused.
int Wlan0_Set_Password(const char* password);
// ssid="name" on line 94 of hostapd.conf. 0; -1 when refused.
int Wlan0_Set_SSID(const char* ssid);
// hciconfig hci0 name 'name' on line 45 of bt_server.sh. 0; -1 when refused.
int BT_Set_Name(const char* name);
