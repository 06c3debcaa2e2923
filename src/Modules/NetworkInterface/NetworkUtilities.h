#pragma once
// The reachability test of the network links: one ICMP echo over a raw IPv4
// socket, optionally bound to one interface, and the Internet checksum it
// carries. The network module's monitor thread judges each link by it.
//
// Contract:
// - Static, no state but a process-wide sequence counter: any thread, also
//   several at once (each echo has a sequence number of its own).
// - A ping blocks its caller until the answer or the time-out. Only an
//   echo reply from the pinged address carrying this process's identifier
//   (the low 16 bits of the process id) and this echo's sequence number
//   answers it; any other ICMP packet that arrives meanwhile (another
//   program's ping, a late reply to an earlier echo, an error message) is
//   skipped and the wait goes on.
// - Raw sockets need root (CAP_NET_RAW). Failures of system calls print the
//   system error to standard error and count as "not answered".

#include <chrono>
#include <cstdint>
#include <string>

namespace Vandra_Module {

class NetworkUtilities {
 public:
  // One echo to `address` (dotted IPv4) through `interface`, waiting at most
  // timeoutSeconds. An empty interface text names no interface: false.
  static bool Ping_Sync(const std::string& address, const std::string& interface, int timeoutSeconds);
  // The same on character strings; a null interface sends unbound.
  static bool C_Ping_Sync(const char* address, const char* interface, int timeoutSeconds);
  // The same with a finer time-out (the module's setting).
  static bool Ping_Sync_Within(const char* address, const char* interface, std::chrono::milliseconds timeout);

  // RFC 1071 over `length` bytes read as 16-bit words in the machine's byte
  // order; stored in the machine's byte order, it makes the packet's sum
  // come out right on the wire.
  static uint16_t checksum(const void* buffer, int length);
};

}  // namespace Vandra_Module
