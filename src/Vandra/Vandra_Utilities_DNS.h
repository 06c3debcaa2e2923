#pragma once
// Host-name resolution for the event-loop TCP clients, without blocking the
// loop: a lookup runs in the system library's resolver threads
// (getaddrinfo_a) and its completion comes back as a queued SIGRTMIN, which
// the signal descriptor publishes and DNS::SignalEvent turns into
// DNS::Finish on the loop thread. Finish stores the first address and calls
// connect again on every client that waited for the name.
//
// Contract:
// - Everything runs on the event-loop thread without locks; the resolver
//   threads only fill the lookup records, read through gai_error.
// - The host list is process-wide, built on first use, never torn down; its
//   entries are never removed, so a record's address stays valid for the
//   completion signal.
// - A resolved name stays resolved until DNS::Expire (a TCP client calls it
//   when a connection to the address failed): the next Find looks it up
//   again, so the station follows a peer that changed address.
// - A waiting client is not owned; it leaves the lists with DNS::Forget
//   before it is closed or destroyed.
// - Whoever starts a lookup makes sure its completion signal is handled
//   (DNS::HandleCompletions), also in a program without the station's
//   start-up: a SIGRTMIN left to its default action would end the process.

#include <netdb.h>
#include <sys/signalfd.h>

#include <list>
#include <map>
#include <string>

#include "Vandra_Result.h"

namespace Vandra {

namespace AsyncStream {
class Client;
}

// One entry of the host list.
class HostName {
 public:
  HostName();
  HostName(HostName&& other) noexcept;
  HostName& operator=(HostName&& other) noexcept;
  HostName(const HostName&) = delete;
  HostName& operator=(const HostName&) = delete;

  // Sets the name and points the lookup record at this entry's own fields.
  void Init(std::string host);

  std::string name;
  struct gaicb request;
  struct addrinfo* result = nullptr;  // first address of the finished lookup
  std::list<AsyncStream::Client*> clients;
  std::string ip;
  struct gaicb* request_list;
  bool requested = false;  // the entry's own lookup has been started
};

class DNS {
 public:
  static std::map<std::string, HostName>& hostlist();
  // True for a numeric IPv4 (dotted quad) or IPv6 address.
  static bool isIP(std::string text);
  // Starts an asynchronous lookup of the name (not while one is running).
  static void Requests(std::string name);
  // Ok with the numeric address once resolved; Err while the lookup runs
  // or after it failed (then a new lookup is started).
  static VandraResult::Result<std::string, void> Find(std::string name);
  // Stores the result of a finished lookup and calls the waiting clients.
  static void Finish(struct gaicb* request);
  // Forgets the resolved address of the name and looks it up again.
  static void Expire(std::string name);
  // Adds a client to the waiting list of the name, at most once.
  static void Wait(const std::string& name, AsyncStream::Client* client);
  // Removes a client from every waiting list.
  static void Forget(AsyncStream::Client* client);
  // Makes the completion signal of lookups safe and heard, on the loop
  // thread: the signal descriptor and its DNS subscription exist, SIGRTMIN
  // is blocked in this thread, and a thread that does not block it runs a
  // handler that does nothing (that lookup is then finished by the next
  // Find) instead of the default action that ends the process.
  static void HandleCompletions();
  // The completion handler subscribed to the signal publisher: finishes
  // the lookup of a SIGRTMIN record with code SI_ASYNCNL whose pointer is
  // one of this process's lookup records; ignores every other record.
  static void SignalEvent(signalfd_siginfo info);
};

}  // namespace Vandra
