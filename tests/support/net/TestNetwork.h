#pragma once
// The test network from C++, for SANDBOX tests (link `vandra`): veth links
// from the sandbox's network namespace (the station's) to peer namespaces,
// DHCP and DNS servers of the test's own in a peer, recording wrappers over
// programs, and what `ip -j` reports about the links. Everything goes
// through tests/sandbox/veth-peer, which refuses to run outside the sandbox.
//
//   station_test::TestNetwork net;
//   ASSERT_TRUE(net.Add("eth0", "lan", "", "10.45.0.1/24"));
//   ASSERT_TRUE(net.Dhcpd("lan", "p-eth0", {"--range", "10.45.0.100", "10.45.0.110", "--router", "10.45.0.1"}));
//   EXPECT_EQ(TestNetwork::IPv4Addresses("eth0"), (std::vector<std::string>{"10.45.0.100/24"}));
//
// The peers it made are taken down when the object goes (and with the
// sandbox in any case). One thread.

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "Vandra_JSON.h"
#include "Vandra_Utilities.h"

namespace station_test {

class TestNetwork {
 public:
  TestNetwork() = default;
  ~TestNetwork() {
    for (const std::string& peer : peers_) Script({"del", peer});
  }
  TestNetwork(const TestNetwork&) = delete;
  TestNetwork& operator=(const TestNetwork&) = delete;

  // True inside the sandbox (a skip reason is logged by the caller).
  static bool Available() {
    const char* in = std::getenv("STATION_IN_SANDBOX");
    const char* root = std::getenv("STATIOND_SYSROOT");
    return in != nullptr && std::string(in) == "1" && root != nullptr && *root != '\0';
  }
  static std::string Root() { return std::getenv("STATIOND_SYSROOT"); }

  // Makes every address of an IPv6 prefix ("2001:db8::/32") this
  // namespace's own, on loopback: peers of a test may come from any of them
  // (StrangerCrowd::ConnectFrom binds them). False outside the sandbox.
  static bool LocalRoute(const std::string& prefix) {
    if (!Available()) return false;
    const std::string line = "/usr/sbin/ip -6 route replace local " + Vandra::SystemCommand::Quote(prefix) + " dev lo";
    return std::system((line + " >/dev/null 2>&1").c_str()) == 0;
  }

  // A veth link `link` here to `peer` (made on first use); the peer's end
  // is "p-<link>". Addresses in CIDR form; "" leaves an end without one.
  bool Add(const std::string& link, const std::string& peer, const std::string& address = "",
           const std::string& peer_address = "") {
    std::vector<std::string> words = {"add", link, peer};
    if (!address.empty()) words.insert(words.end(), {"--address", address});
    if (!peer_address.empty()) words.insert(words.end(), {"--peer-address", peer_address});
    peers_.push_back(peer);
    if (!Script(words)) return false;
    // A link without an address of ours has none until the kernel gives it
    // its IPv6 link-local one, a moment after it came up (longer on a busy
    // machine); the station lists links by their addresses, so a test
    // would otherwise race that moment.
    if (address.empty()) {
      for (int waited_ms = 0; waited_ms < 10000 && !HasAnyAddress(link); waited_ms += 10) usleep(10 * 1000);
    }
    return true;
  }

  // busybox udhcpd on the peer's link `name`; options as veth-peer takes them.
  bool Dhcpd(const std::string& peer, const std::string& name, const std::vector<std::string>& options) {
    std::vector<std::string> words = {"dhcpd", peer, name};
    words.insert(words.end(), options.begin(), options.end());
    return Script(words);
  }

  // dnsmasq on `address` in the peer, answering "name=ip" pairs.
  bool Dns(const std::string& peer, const std::string& address, const std::vector<std::string>& names) {
    std::vector<std::string> words = {"dns", peer, address};
    words.insert(words.end(), names.begin(), names.end());
    return Script(words);
  }

  // <root>/bin/<prog> records its call in <root>/var/calls.log, then runs
  // `real` ({"busybox", "ifconfig"}; its status is the wrapper's) or exits
  // with `code`.
  static bool Record(const std::string& prog, const std::vector<std::string>& real) {
    std::vector<std::string> words = {"record", prog};
    words.insert(words.end(), real.begin(), real.end());
    return Script(words);
  }
  static bool RecordExit(const std::string& prog, int code) {
    return Script({"record", prog, "--exit", std::to_string(code)});
  }

  // The pid of the process that holds the peer's network namespace.
  static int Pid(const std::string& peer) { return std::atoi(Output(ScriptLine({"pid", peer})).c_str()); }

  // A socket made inside the peer's network namespace (it stays there
  // whichever thread uses it); -1 on failure. The calling thread enters the
  // namespace for the call only.
  static int SocketIn(const std::string& peer, int domain, int type, int protocol) {
    const int pid = Pid(peer);
    if (pid <= 0) return -1;
    const int own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int theirs = open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    int fd = -1;
    if (own >= 0 && theirs >= 0 && setns(theirs, CLONE_NEWNET) == 0) {
      fd = socket(domain, type, protocol);
      if (setns(own, CLONE_NEWNET) != 0) std::abort();  // the test would go on in the wrong namespace
    }
    if (own >= 0) close(own);
    if (theirs >= 0) close(theirs);
    return fd;
  }

  // Runs a command line in the peer's namespace; its standard output.
  static std::string Exec(const std::string& peer, const std::string& command_line) {
    return Output(ScriptLine({"exec", peer, "sh", "-c", command_line}));
  }

  // The calls recorded by the stand-ins and wrappers, one line each.
  static std::vector<std::string> Calls() {
    std::vector<std::string> lines;
    const std::string text = ReadFileBytes(Root() + "/var/calls.log");
    size_t from = 0;
    for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
      lines.push_back(text.substr(from, end - from));
    return lines;
  }
  static void ClearCalls() {
    std::fclose(std::fopen((Root() + "/var/calls.log").c_str(), "w"));
    Taken().clear();
  }

  // The calls recorded since the last TakeCalls, then forgotten. The file
  // is never emptied here: a stand-in that a child of the code under test
  // runs meanwhile appends its line whenever it gets to, and reading the
  // file and then emptying it would lose a line written between the two.
  // A line still being written waits for the next look. After ClearCalls
  // (or the file emptied otherwise) it reads from the file's start again.
  static std::vector<std::string> TakeCalls() {
    const std::string text = ReadFileBytes(Root() + "/var/calls.log");
    std::string& taken = Taken();
    if (text.compare(0, taken.size(), taken) != 0) taken.clear();
    std::vector<std::string> lines;
    std::size_t from = taken.size();
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
      lines.push_back(text.substr(from, end - from));
    taken = text.substr(0, from);
    return lines;
  }

  // What `ip -j` says: the link's IPv4 addresses ("10.45.0.5/24"), its
  // IPv6 addresses of global scope, its MTU, and the IPv4 routes as
  // "<dst> via <gateway> dev <dev>" ("via" left out without a gateway).
  static std::vector<std::string> IPv4Addresses(const std::string& link) { return Addresses(link, "inet", false); }
  static std::vector<std::string> IPv6Addresses(const std::string& link) { return Addresses(link, "inet6", true); }
  static int Mtu(const std::string& link) {
    Vandra::JSON links = IpJson("ip -j link show dev " + Vandra::SystemCommand::Quote(link));
    for (Vandra::JSON& l : links) return l["mtu"].To<int>();
    return -1;
  }
  static std::vector<std::string> Routes() {
    std::vector<std::string> out;
    Vandra::JSON routes = IpJson("ip -4 -j route show");
    for (Vandra::JSON& r : routes) {
      std::string line = r["dst"].To<std::string>();
      if (r["gateway"].NotNull()) line += " via " + r["gateway"].To<std::string>();
      line += " dev " + r["dev"].To<std::string>();
      out.push_back(line);
    }
    return out;
  }

  // Standard output of a shell command line run here.
  static std::string Output(const std::string& command_line) {
    std::string out;
    if (FILE* pipe = popen(command_line.c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
      pclose(pipe);
    }
    return out;
  }

 private:
  static std::string ScriptLine(const std::vector<std::string>& words) {
    std::string line = Vandra::SystemCommand::Quote(std::string(std::getenv("STATION_SOURCE_DIR")) +
                                                    "/tests/sandbox/veth-peer");
    for (const std::string& w : words) line += " " + Vandra::SystemCommand::Quote(w);
    return line;
  }
  static bool Script(const std::vector<std::string>& words) {
    return std::system((ScriptLine(words) + " >/dev/null").c_str()) == 0;
  }
  static Vandra::JSON IpJson(const std::string& command_line) {
    return Vandra::JSON::Parse(Output("/usr/sbin/" + command_line + " 2>/dev/null"));
  }
  static std::vector<std::string> Addresses(const std::string& link, const std::string& family, bool global_only) {
    std::vector<std::string> out;
    Vandra::JSON links = IpJson("ip -j addr show dev " + Vandra::SystemCommand::Quote(link));
    for (Vandra::JSON& l : links)
      for (Vandra::JSON& a : l["addr_info"]) {
        if (a["family"].To<std::string>() != family) continue;
        if (global_only && a["scope"].To<std::string>() != "global") continue;
        out.push_back(a["local"].To<std::string>() + "/" + std::to_string(a["prefixlen"].To<int>()));
      }
    return out;
  }

  static bool HasAnyAddress(const std::string& link) {
    Vandra::JSON links = IpJson("ip -j addr show dev " + Vandra::SystemCommand::Quote(link));
    for (Vandra::JSON& l : links)
      for (Vandra::JSON& a : l["addr_info"]) {
        (void)a;
        return true;
      }
    return false;
  }

  // What TakeCalls has handed out of calls.log (the file's first bytes).
  static std::string& Taken() {
    static std::string taken;
    return taken;
  }

  std::vector<std::string> peers_;
};

}  // namespace station_test
