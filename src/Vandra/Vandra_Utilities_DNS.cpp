/*
 * Resolves host names in the background and keeps one record per name in a process-wide map. Find
 * starts a lookup when there is none and reports Err until an address is stored. A finished lookup
 * reaches Finish by two ways, the completion signal through SignalEvent or the next Find,
 * whichever comes first; Finish stores the address and reconnects the clients queued with Wait.
 * The flag `requested` guards each record: its status and result list are read as the entry's own
 * only after getaddrinfo_a has accepted it.
 */
#include "Vandra_Utilities_DNS.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Vandra_AsyncStream_Network.h"
#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_Logger.h"
#include "Vandra_Utilities_Network.h"

namespace Vandra {

namespace {

const char* const kTag = "DNS";

bool NumericText(const addrinfo* ai, std::string& out) {
  char text[NI_MAXHOST];
  // NI_NUMERICHOST only formats the address, so no reverse lookup can block the loop here.
  if (getnameinfo(ai->ai_addr, ai->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) return false;
  out = text;
  return true;
}

// What a thread that does not block the completion signal runs instead of
// dying of it.
void CompletionIgnored(int) {}

bool Running(HostName& entry) { return entry.requested && gai_error(&entry.request) == EAI_INPROGRESS; }

// True when the pointer is one of this process's lookup records: a forged
// or stale signal value must never be dereferenced.
bool KnownRecord(const struct gaicb* request) {
  for (auto& item : DNS::hostlist())
    if (&item.second.request == request) return true;
  return Utilities_Network::GetHost_isRecord(request);
}

}  // namespace

// ---- HostName ----

HostName::HostName() : name("??"), request{}, request_list(&request) { request.ar_name = name.c_str(); }

HostName::HostName(HostName&& other) noexcept : request{}, request_list(&request) { *this = std::move(other); }

// The copied record still points at the other entry's name, whose characters may lie inside that
// object, so ar_name and request_list are set again to this entry's own fields. An entry must not
// be moved while its lookup runs: the resolver holds the address of the old record.
HostName& HostName::operator=(HostName&& other) noexcept {
  if (this == &other) return *this;
  name = std::move(other.name);
  request = other.request;
  result = other.result;
  clients = std::move(other.clients);
  ip = std::move(other.ip);
  requested = other.requested;
  request.ar_name = name.c_str();
  request_list = &request;
  return *this;
}

// Clearing the record also drops its ar_result pointer, so Requests frees the old address list
// before calling this.
void HostName::Init(std::string host) {
  name = std::move(host);
  memset(&request, 0, sizeof request);
  request.ar_name = name.c_str();
  request_list = &request;
}

// ---- DNS ----

std::map<std::string, HostName>& DNS::hostlist() {
  // Allocated and never deleted, so no destructor at exit frees a record that a resolver thread
  // may still be filling.
  static auto* const hosts = new std::map<std::string, HostName>();
  return *hosts;
}

bool DNS::isIP(std::string text) {
  in_addr a4{};
  in6_addr a6{};
  return inet_pton(AF_INET, text.c_str(), &a4) == 1 || inet_pton(AF_INET6, text.c_str(), &a6) == 1;
}

void DNS::HandleCompletions() {
  sigset_t completion;
  sigemptyset(&completion);
  sigaddset(&completion, SIGRTMIN);
  pthread_sigmask(SIG_BLOCK, &completion, nullptr);
  struct sigaction current {};
  // Only the default action is replaced; a handler installed elsewhere stays. The SA_SIGINFO flag
  // is tested as well because sa_handler is meaningful only without it.
  if (sigaction(SIGRTMIN, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
      (current.sa_flags & SA_SIGINFO) == 0) {
    struct sigaction quiet {};
    quiet.sa_handler = CompletionIgnored;
    quiet.sa_flags = SA_RESTART;
    sigemptyset(&quiet.sa_mask);
    sigaction(SIGRTMIN, &quiet, nullptr);
  }
  AsyncStream::Signal::Init();
}

void DNS::Requests(std::string name) {
  VLOG_200(kTag, "Send Requests \"%s\"\n", Utilities_String::EscapeControlBytes(name).c_str());
  HandleCompletions();
  HostName& entry = hostlist()[name];
  // The resolver owns a running record: it is neither cleared nor reused.
  if (Running(entry)) return;
  // The old list goes before Init wipes the pointer to it, and `result`, which pointed into it, is
  // reset below. The waiting clients are left in place, so they are served by the new lookup.
  if (entry.requested && entry.request.ar_result != nullptr) freeaddrinfo(entry.request.ar_result);
  entry.Init(name);
  entry.result = nullptr;
  entry.ip.clear();
  struct sigevent sev {};
  sev.sigev_notify = SIGEV_SIGNAL;
  sev.sigev_signo = SIGRTMIN;
  // This pointer comes back as ssi_ptr in the signal record and tells SignalEvent which lookup has
  // finished.
  sev.sigev_value.sival_ptr = &entry.request;
  int rc = getaddrinfo_a(GAI_NOWAIT, &entry.request_list, 1, &sev);
  // On failure the flag stays false, so the next Find tries to start the lookup again.
  entry.requested = (rc == 0);
  if (rc != 0) fprintf(stderr, "getaddrinfo_a() failed: %s\n", gai_strerror(rc));
}

VandraResult::Result<std::string, void> DNS::Find(std::string name) {
  using Found = VandraResult::Result<std::string, void>;
  auto& hosts = hostlist();
  auto it = hosts.find(name);
  if (it == hosts.end()) {
    Requests(name);
    it = hosts.find(name);
  }
  HostName& entry = it->second;
  if (!entry.requested) {
    // Learned from another lookup's completion, or never started.
    if (!entry.ip.empty()) return Found(VandraResult::Ok<std::string>(entry.ip));
    Requests(name);
    if (!entry.requested) return Found(VandraResult::Err<void>());
  }
  int status = gai_error(&entry.request);
  if (status == EAI_INPROGRESS) return Found(VandraResult::Err<void>());
  if (status != 0) {
    VLOG_200(kTag, "\"%s\": %s\n", Utilities_String::EscapeControlBytes(name).c_str(), gai_strerror(status));
    // Starts the retry but still answers Err; the caller gets the address from a later Find or
    // through Wait.
    Requests(name);
    return Found(VandraResult::Err<void>());
  }
  // Finished, but its signal has not been read yet: finish it now.
  if (entry.ip.empty()) Finish(&entry.request);
  if (entry.ip.empty()) return Found(VandraResult::Err<void>());
  return Found(VandraResult::Ok<std::string>(entry.ip));
}

void DNS::Finish(struct gaicb* request) {
  int status = gai_error(request);
  // A record restarted since this completion was signalled: its own
  // completion will follow.
  if (status == EAI_INPROGRESS) return;
  if (status != 0) {
    VLOG_200(kTag, "\"%s\": %s\n", Utilities_String::EscapeControlBytes(request->ar_name).c_str(),
             gai_strerror(status));
    // The waiting clients stay queued after a failure, until a later lookup of the name succeeds.
    return;
  }
  const addrinfo* first = request->ar_result;
  std::string text;
  if (first == nullptr || !NumericText(first, text)) return;
  for (const addrinfo* ai = first; ai != nullptr; ai = ai->ai_next) {
    std::string each;
    if (NumericText(ai, each)) printf(" %s\r\n", each.c_str());
  }
  HostName& entry = hostlist()[request->ar_name];
  // The record may belong to Utilities_Network instead. Its address is then stored under the name,
  // but its result list is not taken as this entry's own.
  if (request == &entry.request) entry.result = request->ar_result;
  entry.ip = text;
  // A client may wait again from inside its connect: take the list first.
  std::list<AsyncStream::Client*> waiting;
  waiting.swap(entry.clients);
  for (AsyncStream::Client* client : waiting) AsyncStream::Client_connect(client);
}

void DNS::Expire(std::string name) {
  auto& hosts = hostlist();
  auto it = hosts.find(name);
  // Requests empties `ip`, so when several clients give up on the same address, only the first
  // call starts a lookup.
  if (it == hosts.end() || it->second.ip.empty() || Running(it->second)) return;
  Requests(name);
}

void DNS::Wait(const std::string& name, AsyncStream::Client* client) {
  // Creates the entry if the name is new, without starting a lookup; Find does that later.
  auto& clients = hostlist()[name].clients;
  if (std::find(clients.begin(), clients.end(), client) == clients.end()) clients.push_back(client);
}

void DNS::Forget(AsyncStream::Client* client) {
  for (auto& item : hostlist()) item.second.clients.remove(client);
}

void DNS::SignalEvent(signalfd_siginfo info) {
  if (static_cast<int>(info.ssi_signo) != SIGRTMIN || info.ssi_code != SI_ASYNCNL) return;
  auto* request = reinterpret_cast<struct gaicb*>(static_cast<uintptr_t>(info.ssi_ptr));
  if (!KnownRecord(request)) return;
  Finish(request);
}

}  // namespace Vandra
