#pragma once
// Network helpers of the older code base: readers of an interface's IPv4
// address, netmask, MAC address and default gateway, the DHCP client start
// with the device name as host name, IPv6 address and default-route changes
// with their readers, IPv6 text parsing, and a few IPv4 setters nothing in
// the station calls.
//
// The only live caller is the older code base's 5 s network loop, on its own
// thread; the helpers keep no state (their own sockets, pipes and stack
// buffers) and may be called from any thread. They print plain console
// lines as the older code base does; readers print their error line and
// return -1.
//
// Values reach a shell line only in forms that cannot change it (numbers,
// hexadecimal groups); interface names and addresses given as text are
// checked and passed as separate arguments of directly started programs.
// Files ("/proc/net/if_inet6", "/etc/resolv.conf") go through the system
// root.

#include <cstdint>

#include "shm.h"

// Readers. IPv4 values are four ints, first octet first; a MAC six ints.
// which: 1 "eth0", 2 "ppp0"; any other value fails.
int GetLocalIPAddr(int* out, int which);
int GetLocalNetMask(int* out);
int GetLocalMac(int* out);
// The gateway of the first "default" line of "ip route"; 0 with 0.0.0.0
// when there is no default route.
int GetGateWay(int* out);

// The same readers for a named interface (GetGateWayOf: the default route
// through that interface; a null or empty name takes any default route).
int GetLocalIPAddrOf(const char* ifname, int* out);
int GetLocalNetMaskOf(const char* ifname, int* out);
int GetLocalMacOf(const char* ifname, int* out);
int GetGateWayOf(const char* ifname, int* out);

// The first IPv6 address of ifname in "/proc/net/if_inet6": a link-local
// one (fe80...) when link_local is 1, another one when it is 0. Its shortest
// text into out (outlen bytes), its prefix length into *prefix_out. 0, or -1
// for missing or non-positive arguments, an unreadable file or no match.
int net_get_ipv6_ifaddr(int link_local, const char* ifname, char* out, int outlen, unsigned char* prefix_out,
                        int prefix_len);

// The address of the first "default via" route of "ip -6 route show dev
// <ifname>" into out (at least 46 bytes); with link_local 1 only a
// link-local one. 0, or -1 for null arguments, a name that is no interface
// name, ip not started or no such route.
int net_get_ipv6_gateway(int link_local, const char* ifname, char* out);

// eth0's address, netmask and default gateway into the configuration record
// (a value that failed to be read as 0.0.0.0); the MAC is only printed.
// GetNetConfigInfoOf reads the named interface instead of eth0.
void GetNetConfigInfo();
void GetNetConfigInfoOf(const char* ifname);

// Runs "udhcpc" in the foreground without a shell: on the T860 model with
// "-i eth1", then "-x hostname:<device name>" as one argument when the
// device name is set, then "-n". -1 when it could not be run, was ended by a
// signal or exited non-zero (the configuration record is left as it was);
// otherwise the leased interface's values go into the configuration record
// and 0.
int AutoGetIPAddr_T860();
int AutoGetIPAddr();

// Change bits between two IPv6 blocks: 1 address, 4 prefix length, 2
// gateway, 8 DNS server 1, 16 DNS server 2; 0 when either is null or none
// changed. The device name is not compared.
int JudgeWetherLocalNetV6ConfigChange(const LocalNet6Config* old_config, const LocalNet6Config* new_config);

// operation 2 adds the block's address with the prefix length to eth0
// ("ifconfig eth0 add"), operation 1 removes it ("ifconfig eth0:0 del");
// any other operation, and an unset block (every group 0), runs nothing.
// An address eth0 can't have ("::1", multicast) or a prefix length of 0 is
// refused and logged. 0, or -1 for a null block or a refused address.
int SetNet6ConfigIPAddr(const LocalNet6Config* config, int operation, int prefix);

// Makes gateway (eight groups) the IPv6 default route through eth0. 0, or
// -1 for a null gateway, one eth0 can't use (refused and logged, as an
// address is) or a failed route command.
int SetNet6ConfigGateWay(const uint16_t* gateway);

// 0 when text is an IPv6 address in text form, -1 when it is null, holds a
// "." or is not valid.
int net_is_validipv6(const char* text);

// IPv6 text into eight groups, "::" standing for the missing zero groups;
// the number of groups parsed (groups not present stay 0).
int ReplaceDColon(const char* text, uint16_t* groups);

// Setters nothing in the station calls.
int SetNetConfigIPAddr(const int* ipv4);
int SetLocalIp(const char* text);
int SetNetConfigSubNetMask(const int* ipv4);
int SetLocalNetMask(const char* text);
int SetNetConfigMTU(int mtu);
// Rewrites "/etc/resolv.conf" with the one line "nameserver a.b.c.d"; the
// index changes nothing. 0.
int SetNetConfigDnsServerName(const int* ipv4, int index);
// 0.0.0.0 as eth0's address, netmask and gateway in the configuration record.
void ClearManualNetConfigInfo();
// Do nothing.
int SetNetConfigGateWay(const int* ipv4);
int SetGateWay(const char* gateway);
