// DHCP on the test network: busybox's real udhcpc (written over the
// sandbox's stand-in) runs the station's event script against a busybox
// udhcpd of the test's own in a peer namespace. Also the event script alone
// against hostile lease values, and the one-shot client's time limit.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "DhcpClient.h"
#include "LogCapture.h"
#include "LoopTestSupport.h"
#include "NetworkSandbox.h"
#include "NetworkValues.h"
#include "Vandra_AsyncStream_IO.h"
#include "Vandra_Utilities.h"

using station_test::LogCapture;
using station_test::NetworkSandboxTest;
using station_test::TestNetwork;
using Vandra::SystemCommand;
using Vandra_Module::NetworkInterface;

namespace {

using Lines = std::vector<std::string>;

class Dhcp : public NetworkSandboxTest {
 protected:
  void SetUp() override {
    NetworkSandboxTest::SetUp();
    // GTEST_SKIP in the base SetUp returns only from that function, so without this check the
    // lines below would run with no test network.
    if (IsSkipped()) return;
    station_test::StartChildReaper();
    ASSERT_TRUE(net.Add("eth0", "lan", "", "10.45.0.1/24"));
    ASSERT_TRUE(TestNetwork::Record("ifconfig", {"busybox", "ifconfig"}));
    ASSERT_TRUE(TestNetwork::Record("route", {"busybox", "route"}));
    ASSERT_TRUE(TestNetwork::Record("pkill", {"/usr/bin/pkill"}));
    NetworkInterface::GetAllFromSystem();  // eth0 has its link-local address
  }

  // <root>/bin/udhcpc: busybox's client under the name "udhcpc" (so that
  // its command line reads "udhcpc -i eth0 -n ..."), with the station's
  // script, which it would otherwise look for outside the system root.
  void UseRealUdhcpc(const std::string& extra_options) {
    // busybox picks its applet from the name it is called by, so a link named udhcpc is enough to
    // make it the DHCP client.
    const std::string real = root + "/sbin/udhcpc";
    mkdir((root + "/sbin").c_str(), 0755);
    ASSERT_EQ(symlink("/usr/bin/busybox", real.c_str()), 0);
    // The wrapper records its arguments, then exec replaces the shell, leaving one process per
    // client for Clients() to count. The caller's arguments come before the extra options so that
    // "udhcpc -i eth0 -n" stays unbroken in the command line, as the pgrep and pkill patterns
    // need. The temporary stream is closed at the end of this statement, so the script is complete
    // before it can be run.
    std::ofstream(root + "/bin/udhcpc")
        << "#!/bin/sh\n"
        << SystemCommand::Quote(root + "/bin/.record-call") << " udhcpc \"$@\"\n"
        << "exec " << SystemCommand::Quote(real) << " \"$@\" " << extra_options << " -s "
        << SystemCommand::Quote(root + "/usr/share/udhcpc/default.script") << "\n";
    // A file made by ofstream has no execute permission, and the wrapper is started as a program.
    chmod((root + "/bin/udhcpc").c_str(), 0755);
  }

  // The range holds a single address, so a lease is known to be 10.45.0.100. Two DNS servers are
  // offered so that tests can tell whether the first or the last one was taken.
  void StartServer(const std::string& domain = "lan.test") {
    ASSERT_TRUE(net.Dhcpd("lan", "p-eth0",
                          {"--range", "10.45.0.100", "10.45.0.100", "--subnet", "255.255.255.0", "--router",
                           "10.45.0.1", "--dns", "10.45.0.1 10.45.0.3", "--domain", domain}));
  }

  // The pattern [u]dhcpc matches "udhcpc" but not its own text, so the shell that runs pgrep is
  // not counted. The leading "0" keeps std::stoi from throwing on empty output and leaves a count
  // as it is: "01" reads as 1.
  static int Clients() {
    return std::stoi("0" + TestNetwork::Output("pgrep -c -f '[u]dhcpc -i eth0 -n' 2>/dev/null"));
  }

  // Runs the loop until the exit handler of the DHCP run has logged.
  static bool AwaitDhcpExit(LogCapture& log, double seconds = 30) {
    // This text is logged with or without a lease; the test without a server waits for it too.
    return Vandra::AsyncStream::RunUntil([&] { return log.Contains("udhcpd DNS:"); }, seconds);
  }

  // A reference to the shared record, so what the exit handler writes while the loop runs shows up
  // here. It is bound when the fixture is constructed, before SetUp adds the interface.
  NetworkInterface& eth0 = NetworkInterface::Get("eth0");
};

// What a lease sets: address, netmask, gateway, DNS server.
Lines LeaseFields(const NetworkInterface& record) {
  // DNSServer2 is left out because a lease must not change it; the tests check it separately.
  return {record.IPv4.Address, record.IPv4.Netmask, record.IPv4.Gateway, record.IPv4.DNSServer1};
}

bool Has(const Lines& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

// True when every line is one the event script may write.
bool OnlyResolverLines(const std::string& text) {
  // Start of the line being looked at; it moves just past each line end found.
  size_t from = 0;
  for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
    const std::string line = text.substr(from, end - from);
    // The name is checked from index 7, the length of "search ". A space is not in the allowed
    // set, so a second word after the domain fails as well.
    const bool search = line.rfind("search ", 0) == 0 &&
                        line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-", 7) ==
                            std::string::npos;
    const bool server = line.rfind("nameserver ", 0) == 0 &&
                        Vandra_Module::NetworkValues::IsIPv4(line.substr(11));
    if (!search && !server) return false;
  }
  return from == text.size();
}

}  // namespace

TEST_F(Dhcp, ALeaseIsAppliedByTheStationsScriptAndRecordedWhenTheClientGoesToTheBackground) {
  UseRealUdhcpc("-t 5 -T 1");
  StartServer();
  eth0.IPv4.DNSServer2 = "10.45.0.4";
  // Drops the calls made during setup, so that calls.front() below is the first one SetDHCP
  // causes.
  TakeCalls();
  LogCapture log;
  eth0.SetDHCP();
  EXPECT_EQ(eth0.IPv4.Method, NetworkInterface::DHCP) << "at once, before any lease";
  ASSERT_TRUE(AwaitDhcpExit(log));

  EXPECT_EQ(LeaseFields(eth0), (Lines{"10.45.0.100", "255.255.255.0", "10.45.0.1", "10.45.0.1"}));
  EXPECT_EQ(eth0.IPv4.DNSServer2, "10.45.0.4");
  EXPECT_TRUE(log.Contains("udhcpd IP: \t10.45.0.100"));

  const Lines calls = TakeCalls();
  // An earlier client has to be stopped before the new one starts, or two would manage the same
  // interface.
  EXPECT_EQ(calls.front(), "pkill -f '[u]dhcpc -i eth0 -n'");
  EXPECT_TRUE(Has(calls, "udhcpc -i eth0 -n"));
  EXPECT_TRUE(Has(calls, "ifconfig eth0 10.45.0.100 netmask 255.255.255.0 broadcast +"));
  EXPECT_TRUE(Has(calls, "route add default gw 10.45.0.1 dev eth0 metric 0"));
  EXPECT_EQ(TestNetwork::IPv4Addresses("eth0"), Lines{"10.45.0.100/24"});
  EXPECT_TRUE(Has(TestNetwork::Routes(), "default via 10.45.0.1 dev eth0"));
  EXPECT_EQ(ResolvConf(), "search lan.test\nnameserver 10.45.0.1\nnameserver 10.45.0.3\n");

  struct stat st {};
  // The mask 07777 removes the file type but keeps the set-id and sticky bits, so those must be
  // clear too.
  ASSERT_EQ(stat((root + "/usr/share/udhcpc/default.script").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // The client renews in the background until manual mode stops it.
  EXPECT_EQ(Clients(), 1);
  eth0.SetManual();
  // Checked without running the loop in between: the client must be gone by the time SetManual
  // returns.
  EXPECT_EQ(Clients(), 0);
  EXPECT_EQ(eth0.IPv4.Method, NetworkInterface::Manual);
}

// The lease fields are filled in first, so finding them empty afterwards proves that the failed
// run cleared them.
TEST_F(Dhcp, NoLeaseEmptiesTheLeaseFieldsAndKeepsTheMethod) {
  UseRealUdhcpc("-t 1 -T 1");  // no server: give up after one discover
  eth0.IPv4.Address = "10.45.0.50";
  eth0.IPv4.Netmask = "255.255.255.0";
  eth0.IPv4.Gateway = "10.45.0.1";
  eth0.IPv4.DNSServer1 = "10.45.0.1";
  eth0.IPv4.DNSServer2 = "10.45.0.4";
  LogCapture log;
  eth0.SetDHCP();
  ASSERT_TRUE(AwaitDhcpExit(log));
  EXPECT_EQ(LeaseFields(eth0), (Lines{"", "", "", ""}));
  EXPECT_EQ(eth0.IPv4.DNSServer2, "10.45.0.4");
  EXPECT_EQ(eth0.IPv4.Method, NetworkInterface::DHCP);
  EXPECT_EQ(Clients(), 0);
}

TEST_F(Dhcp, AClientStoppedByManualModeDoesNotOverwriteTheStaticAddress) {
  UseRealUdhcpc("-t 30 -T 1");  // keeps asking a server that never answers
  LogCapture log;
  eth0.SetDHCP();
  // Waits until the client is really running; otherwise SetIPv4 could find nothing to stop and the
  // test would prove nothing.
  ASSERT_TRUE(Vandra::AsyncStream::RunUntil([] { return Clients() == 1; }, 10));
  eth0.SetIPv4(NetworkInterface::Manual, "10.45.0.20", "255.255.255.0", "10.45.0.1", "10.45.0.1");
  // The stopped client's exit is handled later, in the loop. Only after that message has the
  // handler had its chance to overwrite the static values checked below.
  ASSERT_TRUE(Vandra::AsyncStream::RunUntil([&] { return log.Contains("DHCP client was stopped or restarted"); }, 10));
  EXPECT_EQ(eth0.IPv4.Method, NetworkInterface::Manual);
  EXPECT_EQ(LeaseFields(eth0), (Lines{"10.45.0.20", "255.255.255.0", "10.45.0.1", "10.45.0.1"}));
  EXPECT_EQ(TestNetwork::IPv4Addresses("eth0"), Lines{"10.45.0.20/24"});
}

TEST_F(Dhcp, ALeaseWhoseDomainHoldsShellCharactersRunsNothingAndAddsNoLine) {
  UseRealUdhcpc("-t 5 -T 1");
  const std::string marker = root + "/pwned";
  // The domain tries two ways to run touch, after a semicolon and inside $(). ${IFS} would expand
  // to white space in a shell, so the value itself needs no space. Either way, the marker file
  // would appear.
  StartServer("lan;touch${IFS}" + marker + "$(touch${IFS}" + marker + ")");
  LogCapture log;
  eth0.SetDHCP();
  ASSERT_TRUE(AwaitDhcpExit(log));
  EXPECT_EQ(eth0.IPv4.Address, "10.45.0.100");
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a lease value ran as a command";
  const std::string resolv = ResolvConf();
  // The search line may be missing or present, as long as it holds only allowed characters.
  EXPECT_TRUE(OnlyResolverLines(resolv)) << resolv;
  EXPECT_NE(resolv.find("nameserver 10.45.0.1\nnameserver 10.45.0.3\n"), std::string::npos) << resolv;
}

// The event script alone, run as udhcpc runs it, with lease values a DHCP
// server could send. ifconfig and route are stand-ins here (route fails, so
// the loop that deletes old default routes ends at once).
TEST_F(Dhcp, TheEventScriptUsesLeaseValuesOnlyInTheirCheckedForms) {
  // SetDHCP is not called in this test, so the script has to be written explicitly.
  NetworkInterface::Write_udhcpc_Script();
  ASSERT_TRUE(TestNetwork::RecordExit("ifconfig", 0));
  ASSERT_TRUE(TestNetwork::RecordExit("route", 1));
  const std::string marker = root + "/pwned";
  const std::string touch = "touch " + marker;
  const std::map<std::string, std::string> lease = {{"interface", "eth0"},        {"ip", "10.45.0.100"},
                                                    {"mask", "24"},               {"subnet", "255.255.255.0"},
                                                    {"router", "10.45.0.1"},      {"dns", "10.45.0.1"},
                                                    {"domain", "lan.test"}};
  const Lines applied = {"ifconfig eth0 10.45.0.100 netmask 255.255.255.0 broadcast +",
                         "route del default gw 0.0.0.0 dev eth0", "route add default gw 10.45.0.1 dev eth0 metric 0"};
  struct Case {
    const char* what;
    // Replaces values of the plain lease, or adds one it lacks, such as broadcast.
    std::map<std::string, std::string> changes;
    std::string event;
    int exit_code;
    Lines calls;
    std::string resolv;  // "-" when the script must not rewrite it
  };
  const Case cases[] = {
      {"a plain lease", {}, "bound", 0, applied, "search lan.test\nnameserver 10.45.0.1\n"},
      {"two routers, two servers", {{"router", "10.45.0.1 10.45.0.254"}, {"dns", "10.45.0.1 10.45.0.3"}}, "renew", 0,
       {applied[0], applied[1], applied[2], "route add default gw 10.45.0.254 dev eth0 metric 1"},
       "search lan.test\nnameserver 10.45.0.1\nnameserver 10.45.0.3\n"},
      {"domain with ';'", {{"domain", "lan.test;" + touch}}, "bound", 0, applied, "nameserver 10.45.0.1\n"},
      {"domain with $()", {{"domain", "$(" + touch + ")"}}, "bound", 0, applied, "nameserver 10.45.0.1\n"},
      {"domain with a line end", {{"domain", "lan.test\nnameserver 6.6.6.6"}}, "bound", 0, applied,
       "nameserver 10.45.0.1\n"},
      {"domain with backquotes", {{"domain", "`" + touch + "`"}}, "bound", 0, applied, "nameserver 10.45.0.1\n"},
      {"DNS server with ';'", {{"dns", "10.45.0.1;" + touch}}, "bound", 0, applied, "search lan.test\n"},
      {"DNS server list with a command", {{"dns", "10.45.0.3 $(" + touch + ")"}}, "bound", 0, applied,
       "search lan.test\nnameserver 10.45.0.3\n"},
      {"router with ';'", {{"router", "10.45.0.1;reboot"}}, "bound", 0, {applied[0], applied[1]},
       "search lan.test\nnameserver 10.45.0.1\n"},
      {"address with ';'", {{"ip", "10.45.0.100;" + touch}}, "bound", 1, {}, "-"},
      {"address that is a command", {{"ip", "$(" + touch + ")"}}, "bound", 1, {}, "-"},
      {"interface with ';'", {{"interface", "eth0;" + touch}}, "bound", 1, {}, "-"},
      {"interface that is an option", {{"interface", "-a"}}, "deconfig", 1, {}, "-"},
      {"subnet with an extra word", {{"subnet", "255.255.255.0 -a"}}, "bound", 0,
       {"ifconfig eth0 10.45.0.100 broadcast +", applied[1], applied[2]}, "search lan.test\nnameserver 10.45.0.1\n"},
      {"broadcast", {{"broadcast", "10.45.0.255"}}, "bound", 0,
       {"ifconfig eth0 10.45.0.100 netmask 255.255.255.0 broadcast 10.45.0.255", applied[1], applied[2]},
       "search lan.test\nnameserver 10.45.0.1\n"},
      {"broadcast with ';'", {{"broadcast", "10.45.0.255;" + touch}}, "bound", 0, applied,
       "search lan.test\nnameserver 10.45.0.1\n"},
      {"deconfig", {}, "deconfig", 0, {"ifconfig eth0 0.0.0.0"}, "-"},
      {"an unknown event", {}, "leasefail", 0, {}, "-"},
      {"no event", {}, "", 1, {}, "-"},
  };
  const std::string script = root + "/usr/share/udhcpc/default.script";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> env = lease;
    for (const auto& change : c.changes) env[change.first] = change.second;
    // env -i empties the environment, so the script sees nothing but PATH and the lease values,
    // which udhcpc also passes as environment variables.
    std::string line = "env -i PATH=" + SystemCommand::Quote(std::getenv("PATH"));
    // Quoting keeps the shell started by std::system from running the values itself, so a marker
    // file can come only from the script.
    for (const auto& kv : env) line += " " + SystemCommand::Quote(kv.first + "=" + kv.second);
    line += " " + SystemCommand::Quote(script);
    // With an empty event no argument is added at all, which is how the script is called by
    // mistake from a command line.
    if (!c.event.empty()) line += " " + c.event;
    // Known content, so that a case expecting "-" can tell an untouched file from a rewritten one.
    std::ofstream(root + "/etc/resolv.conf") << "untouched\n";
    TakeCalls();
    const int status = std::system((line + " > " + SystemCommand::Quote(root + "/script.out")).c_str());
    const std::string output = station_test::ReadFileBytes(root + "/script.out");
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << output;
    EXPECT_EQ(TakeCalls(), c.calls) << output;
    EXPECT_EQ(ResolvConf(), c.resolv == "-" ? "untouched\n" : c.resolv) << output;
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a lease value ran as a command";
    // The script's output must be readable by ParseLease even after a line of the client's own
    // messages.
    if (c.event == "bound" && c.exit_code == 0)
      EXPECT_EQ(NetworkInterface::ParseLease("Sending discover...\n" + output).Address, "10.45.0.100") << output;
  }
  // script.out still holds the output of the last case, so "no event" has to stay at the end of
  // the table.
  EXPECT_EQ(station_test::ReadFileBytes(root + "/script.out"), "Error: should be called from udhcpc\n");
}

TEST_F(Dhcp, TheOneShotClientReadsTheLeaseOrStopsAtItsTimeLimit) {
  NetworkInterface::Write_udhcpc_Script();
  UseRealUdhcpc("");  // udhcpc's own limits: three discovers, three seconds apart

  // Nobody answers: killed at the limit, with whatever the shell started.
  DhcpClient silent("eth0");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(silent.acquire(1));
  // The limit given is one second; the rest is slack for a slow machine, still well below what
  // udhcpc would take by itself.
  EXPECT_LT(station_test::SecondsSince(start), 5.0) << "udhcpc alone would go on for nine seconds";
  EXPECT_EQ(silent.getIpAddress(), "");
  EXPECT_EQ(Clients(), 0) << "the client outlived its time limit";

  // Started only now, so that the first client had nobody to answer it.
  StartServer();
  DhcpClient client("eth0");
  EXPECT_TRUE(client.acquire(20));
  EXPECT_EQ(client.getIpAddress(), "10.45.0.100");
  EXPECT_EQ(client.getNetmask(), "255.255.255.0");
  EXPECT_EQ(client.getGateway(), "10.45.0.1");
  EXPECT_EQ(client.getDns(), "10.45.0.3") << "the last DNS line";
  EXPECT_EQ(TestNetwork::IPv4Addresses("eth0"), Lines{"10.45.0.100/24"});

  TakeCalls();
  DhcpClient hostile("eth0;reboot");
  EXPECT_FALSE(hostile.acquire(1));
  EXPECT_FALSE(Has(TakeCalls(), "udhcpc -i 'eth0;reboot' -n"));
  EXPECT_TRUE(TakeCalls().empty());
}
