#pragma once
// A one-shot DHCP request: runs "udhcpc -i <interface> -n" under a time
// limit and reads the lease from the lines the udhcpc event script prints
// (NetworkInterface::Write_udhcpc_Script). Nothing in the station creates
// one; it is a tool for a caller that must wait for its lease.
//
// Owned by its caller; acquire() blocks the calling thread (any thread but
// the event loop's) for at most the time limit plus one second.

#include <string>

class DhcpClient {
 public:
  explicit DhcpClient(const std::string& interface);

  // Runs the client; true when a lease address was read. False at once for
  // an interface name that is not valid.
  bool acquire(int timeoutSeconds);

  std::string getIpAddress() const { return ipAddress; }
  std::string getNetmask() const { return netmask; }
  std::string getGateway() const { return gateway; }
  std::string getDns() const { return dns; }
  std::string getInterface() const { return interface; }

  // The command's standard output and error, "" on failure or when more
  // than timeoutSeconds passed (the command and what it started are then
  // killed).
  static std::string runCommandWithTimeout(const std::string& command, int timeoutSeconds);
  // Reads the lease lines of the output; a value no line sets is kept.
  void parseOutput(const std::string& output);

 private:
  std::string interface;
  std::string ipAddress;
  std::string netmask;
  std::string gateway;
  std::string dns;
};
