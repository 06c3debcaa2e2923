// Host-name resolution on the event loop, with a resolver of the test's
// own: dnsmasq answers for the domain "test" on 127.0.0.1 inside the
// sandbox's network namespace, and the sandbox's mount namespace gets a
// resolv.conf, hosts file and nsswitch.conf of this test's own. The
// machine's resolver is never asked.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "LogCount.h"
#include "NetPeer.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_Network.h"
#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_Module.h"
#include "Vandra_Utilities_DNS.h"
#include "Vandra_Utilities_Network.h"

using station_test::LogCapture;
using station_test::RunLoopUntil;
using station_test::TestListener;
using Vandra::DNS;

namespace {

const char* const kDnsmasq = "/usr/sbin/dnsmasq";

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Polls a condition that no loop event announces, until a deadline.
bool WaitFor(const std::function<bool()>& done, double seconds = 20.0) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The first IPv4 address the system resolver gives for a name ("" when none).
std::string Lookup(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return "";
  char text[NI_MAXHOST] = "";
  getnameinfo(list->ai_addr, list->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
  freeaddrinfo(list);
  return text;
}

// dnsmasq on 127.0.0.1:53, authoritative for "test", answering from a
// hosts file that the test rewrites.
class Resolver {
 public:
  // Keeps its hosts file and pid file in `folder`.
  explicit Resolver(const std::string& folder) : hosts_(folder + "/hosts.dns"), pid_file_(folder + "/dnsmasq.pid") {}
  ~Resolver() { Stop(); }

  bool Start() {
    std::vector<std::string> args = {kDnsmasq,         "--keep-in-foreground",   "--conf-file=/dev/null",
                                     "--no-resolv",    "--no-hosts",             "--addn-hosts=" + hosts_,
                                     "--local=/test/", "--listen-address=127.0.0.1", "--bind-interfaces",
                                     "--port=53",      "--user=root",            "--group=root",
                                     "--pid-file=" + pid_file_,    "--cache-size=0",         "--no-negcache"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 1);
      dup2(quiet, 2);
      execv(kDnsmasq, argv.data());
      _exit(127);
    }
    return pid_ > 0 && WaitFor([] { return Lookup("ready.test") == "127.0.0.9"; });
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Rewrites the hosts file and makes dnsmasq read it again; returns once
  // the resolver answers with the new address of `name`.
  bool Map(const std::string& name, const std::string& address) {
    WriteFile(hosts_, "127.0.0.9 ready.test\n" + address + " " + name + "\n");
    kill(pid_, SIGHUP);
    return WaitFor([&] { return Lookup(name) == address; });
  }

 private:
  std::string hosts_;
  std::string pid_file_;
  pid_t pid_ = -1;
};

// A client that only counts how often resolution restarts it.
class Counting : public Vandra::AsyncStream::Client {
 public:
  Counting() : IO("Counting") {}
  int connects = 0;
  bool connect() override {
    ++connects;
    return true;
  }
  bool disconnect() override { return true; }
  void open() override {}
  void close() override {}
};

class DNSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getenv("STATION_IN_SANDBOX") == nullptr) GTEST_SKIP() << "runs only in the sandbox (tests/sandbox/run-in-sandbox)";
    if (access(kDnsmasq, X_OK) != 0) GTEST_SKIP() << "dnsmasq is not installed (tools/install-deps)";
    WriteFile(dir.file("resolv.conf"), "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    WriteFile(dir.file("hosts"), "127.0.0.1 localhost\n127.0.0.5 station-peer\n");
    WriteFile(dir.file("nsswitch.conf"), "hosts: files dns\n");
    WriteFile(dir.file("hosts.dns"), "127.0.0.9 ready.test\n127.0.0.2 caster.test\n");
    for (const char* name : {"resolv.conf", "hosts", "nsswitch.conf"}) {
      const std::string target = std::string("/etc/") + name;
      ASSERT_EQ(mount(dir.file(name).c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0) << target;
    }
    resolver = std::make_unique<Resolver>(dir.path());
    ASSERT_TRUE(resolver->Start()) << "dnsmasq did not answer";
    Vandra::AsyncStream::Signal::Block();
    Vandra::AsyncStream::Signal::Init();
  }

  static int Status(const std::string& name) { return gai_error(&DNS::hostlist()[name].request); }
  static bool LookupEnded(const std::string& name) {
    return WaitFor([&] { return Status(name) != EAI_INPROGRESS; });
  }

  station_test::TempDir dir{"station-dns-test"};
  std::unique_ptr<Resolver> resolver;
  station_test::LoopTicker ticker;
};


}  // namespace

TEST_F(DNSTest, IsIPTellsNumericAddressesFromNames) {
  struct Case {
    const char* text;
    bool ip;
  };
  for (const Case& c : {Case{"127.0.0.1", true}, Case{"::1", true}, Case{"fe80::1", true}, Case{"caster.test", false},
                        Case{"", false}, Case{"1.2.3", false}, Case{"256.1.1.1", false}})
    EXPECT_EQ(DNS::isIP(c.text), c.ip) << c.text;
}

TEST_F(DNSTest, FindResolvesThroughTheCompletionSignalAndKeepsTheAddress) {
  LogCapture log;
  EXPECT_TRUE(DNS::Find("caster.test").isErr());
  EXPECT_TRUE(log.Contains("[DNS] Send Requests \"caster.test\""));
  ASSERT_TRUE(RunLoopUntil([] { return !DNS::hostlist()["caster.test"].ip.empty(); }));
  for (int i = 0; i < 3; ++i) {
    auto found = DNS::Find("caster.test");
    ASSERT_TRUE(found.isOk());
    EXPECT_EQ(found.get(), "127.0.0.2");
  }
  EXPECT_EQ(station_test::CountLines(log, "Send Requests"), 1) << "no new lookup for a resolved name";
}

TEST_F(DNSTest, FindAfterTheLookupEndedButBeforeItsSignalFinishesItItself) {
  Counting waiting;
  EXPECT_TRUE(DNS::Find("caster.test").isErr());
  DNS::Wait("caster.test", &waiting);
  ASSERT_TRUE(LookupEnded("caster.test"));  // the loop has not read the signal
  auto found = DNS::Find("caster.test");
  ASSERT_TRUE(found.isOk());
  EXPECT_EQ(found.get(), "127.0.0.2");
  EXPECT_EQ(waiting.connects, 1);
  // The late signal finds nobody left to call.
  Vandra::AsyncStream::IO::Get_Golbal_Epoll()->RunFor(0.3);
  EXPECT_EQ(waiting.connects, 1);
}

TEST_F(DNSTest, AFailedLookupIsLoggedAndStartedAgainByEachFind) {
  for (bool resolver_down : {false, true}) {
    SCOPED_TRACE(resolver_down ? "resolver down" : "unknown name");
    const std::string name = resolver_down ? "caster.test" : "nowhere.test";
    if (resolver_down) resolver->Stop();
    LogCapture log;
    EXPECT_TRUE(DNS::Find(name).isErr());
    for (int round = 1; round <= 2; ++round) {
      ASSERT_TRUE(LookupEnded(name));
      EXPECT_TRUE(DNS::Find(name).isErr());
      EXPECT_EQ(station_test::CountLines(log, "[DNS] \"" + name + "\": "), round);
      EXPECT_EQ(station_test::CountLines(log, "Send Requests \"" + name + "\""), round + 1);
    }
  }
}

TEST_F(DNSTest, AClientWaitingSeveralTimesIsCalledBackOnce) {
  Counting waiting;
  EXPECT_TRUE(DNS::Find("caster.test").isErr());
  for (int i = 0; i < 3; ++i) DNS::Wait("caster.test", &waiting);
  ASSERT_TRUE(RunLoopUntil([&] { return waiting.connects > 0; }));
  Vandra::AsyncStream::IO::Get_Golbal_Epoll()->RunFor(0.3);
  EXPECT_EQ(waiting.connects, 1);
  EXPECT_TRUE(DNS::hostlist()["caster.test"].clients.empty());
}

TEST_F(DNSTest, TheCompletionHandlerActsOnlyOnLookupRecordsOfThisProcess) {
  EXPECT_TRUE(DNS::Find("caster.test").isErr());
  ASSERT_TRUE(LookupEnded("caster.test"));
  Vandra::HostName& entry = DNS::hostlist()["caster.test"];
  int unrelated = 0;
  auto record = [](int code, const void* pointer) {
    signalfd_siginfo info{};
    info.ssi_signo = static_cast<uint32_t>(SIGRTMIN);
    info.ssi_code = code;
    info.ssi_ptr = reinterpret_cast<uintptr_t>(pointer);
    return info;
  };
  auto& signals = Vandra::AsyncStream::Signal::publisher();
  signals.Publish(record(SI_QUEUE, &entry.request));
  EXPECT_TRUE(entry.ip.empty()) << "another code is ignored";
  signals.Publish(record(SI_ASYNCNL, &unrelated));
  EXPECT_TRUE(entry.ip.empty()) << "a pointer that is no lookup record is ignored";
  signals.Publish(record(SI_ASYNCNL, &entry.request));
  EXPECT_EQ(entry.ip, "127.0.0.2");
}

TEST_F(DNSTest, ATcpClientConnectsToANameFromTheHostsFile) {
  TestListener peer("127.0.0.5");
  ASSERT_TRUE(peer.ok());
  Vandra::AsyncStream::TCPClient c;
  c.Set("station-peer", peer.port());
  c.open();
  EXPECT_EQ(c.fd, -1) << "waits for the name";
  EXPECT_EQ(DNS::hostlist()["station-peer"].clients.size(), 1u);
  int a = station_test::AcceptWhen(peer, [&] { return c.connected; });
  ASSERT_GE(a, 0);
  EXPECT_EQ(c.host, "station-peer") << "the name stays the peer";
  close(a);
}

TEST_F(DNSTest, ConnectNonblockHostWithANameConnectsOnceItsLookupEnded) {
  LogCapture log;
  TestListener peer("127.0.0.5");
  int fd = -1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Vandra::Utilities_Network::Connect_NonblockHost(&fd, "station-peer", peer.port()), -1);
  int r = -1;
  ASSERT_TRUE(RunLoopUntil([&] {
    r = Vandra::Utilities_Network::Connect_NonblockHost(&fd, "station-peer", peer.port());
    return r > 0 && !DNS::hostlist()["station-peer"].ip.empty();
  }));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("call getaddrinfo_a station-peer"), std::string::npos);
  EXPECT_EQ(r, fd);
  int a = -1;
  ASSERT_TRUE(WaitFor([&] { return (a = peer.TryAccept()) >= 0; }));
  // Its completion taught the host list the name as well.
  auto found = DNS::Find("station-peer");
  ASSERT_TRUE(found.isOk());
  EXPECT_EQ(found.get(), "127.0.0.5");
  EXPECT_FALSE(log.Contains("Send Requests"));
  close(fd);
  close(a);
}

// The caster moves to another address: once a connection to the old one
// fails, the name is looked up again and the client follows.
TEST_F(DNSTest, AClientFollowsANameThatMovedAfterAConnectionFailure) {
  TestListener old_place("127.0.0.2");
  TestListener new_place("127.0.0.3", old_place.port());
  ASSERT_TRUE(new_place.ok());
  new_place.Close();  // the new address is not serving yet
  Vandra::AsyncStream::TCPClient c;
  c.reconnect_interval = 1;
  c.Set("caster.test", old_place.port());
  c.open();
  int a = station_test::AcceptWhen(old_place, [&] { return c.connected; });
  ASSERT_GE(a, 0);

  ASSERT_TRUE(resolver->Map("caster.test", "127.0.0.3"));
  TestListener moved("127.0.0.3", old_place.port());
  ASSERT_TRUE(moved.ok());
  old_place.Close();
  close(a);
  int b = station_test::AcceptWhen(moved, [&] { return c.connected; }, 10.0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(DNS::hostlist()["caster.test"].ip, "127.0.0.3");
  close(b);
}

TEST_F(DNSTest, AClientWaitsOutAResolverOutageAndConnectsWhenItReturns) {
  LogCapture log;
  resolver->Stop();
  TestListener peer("127.0.0.2");
  Vandra::AsyncStream::TCPClient c;
  c.reconnect_interval = 1;
  c.Set("caster.test", peer.port());
  c.open();
  ASSERT_TRUE(RunLoopUntil([&] { return log.Contains("[DNS] \"caster.test\": "); }, 10.0));
  EXPECT_FALSE(c.connected);
  ASSERT_TRUE(resolver->Start());
  int a = station_test::AcceptWhen(peer, [&] { return c.connected; }, 10.0);
  ASSERT_GE(a, 0);
  close(a);
}
