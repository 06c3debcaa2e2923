// Host-name resolution on the event loop, with a resolver of the test's
// own: dnsmasq answers for the domain "test" on 127.0.0.1 inside the
// sandbox's network namespace, and the sandbox's mount namespace gets a
// resolv.conf, hosts file and nsswitch.conf of this test's own. The
// machine's resolver is never asked.
//
// dnsmasq on loopback answers in microseconds, so a lookup may well have
// ended by the time the code that started it looks at it. A test that needs
// a lookup still running holds the resolver (stops it) until the test
// releases it; a test where either outcome is right asserts what holds in
// both.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <signal.h>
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
#include "ResolverFiles.h"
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

// True while a lookup's completion signal waits for the loop to read it.
// The resolver thread queues the signal only after the lookup's status is
// final, so this also says that the lookup has ended.
bool CompletionQueued() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGRTMIN) == 1;
}

// dnsmasq on 127.0.0.1:53, authoritative for "test", answering from a
// hosts file that the test rewrites. Hold stops it: the queries sent
// meanwhile wait in its socket until Release lets it answer them.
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
    kill(pid_, SIGCONT);  // a held resolver acts on SIGTERM only once it runs
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Returns once dnsmasq is stopped: it answers nothing sent from now on.
  bool Hold() {
    if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WUNTRACED) != pid_) return false;
    if (WIFSTOPPED(status)) return true;
    pid_ = -1;  // it died instead
    return false;
  }

  void Release() {
    if (pid_ > 0) kill(pid_, SIGCONT);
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
    // A held query must outlast whatever the test does meanwhile, so the
    // time-out is the longest there is; a resolver that is down refuses the
    // query at once all the same.
    ASSERT_TRUE(station_test::MountResolverFiles(dir, "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n",
                                                 "127.0.0.1 localhost\n127.0.0.5 station-peer\n"));
    WriteFile(dir.file("hosts.dns"), "127.0.0.9 ready.test\n127.0.0.2 caster.test\n");
    resolver = std::make_unique<Resolver>(dir.path());
    ASSERT_TRUE(resolver->Start()) << "dnsmasq did not answer";
    if (!WithoutStartup()) {
      Vandra::AsyncStream::Signal::Block();
      Vandra::AsyncStream::Signal::Init();
    }
  }
  // A program that gives a client a host name without the station's
  // start-up: no signal descriptor, no blocked signals.
  virtual bool WithoutStartup() const { return false; }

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
  ASSERT_TRUE(resolver->Hold());
  EXPECT_TRUE(DNS::Find("caster.test").isErr());
  EXPECT_TRUE(log.Contains("[DNS] Send Requests \"caster.test\""));
  resolver->Release();
  ASSERT_TRUE(RunLoopUntil([] { return !DNS::hostlist()["caster.test"].ip.empty(); }));
  for (int i = 0; i < 3; ++i) {
    auto found = DNS::Find("caster.test");
    ASSERT_TRUE(found.isOk());
    EXPECT_EQ(found.get(), "127.0.0.2");
  }
  EXPECT_EQ(station_test::CountLines(log, "Send Requests"), 1) << "no new lookup for a resolved name";
}

// A name comes from settings an outside peer may have written: its line
// breaks must not start lines of their own in the log.
TEST_F(DNSTest, ANameIsLoggedWithItsControlBytesEscaped) {
  const std::string name = "x\r\n01-00:00:00.000 [DNS] forged";
  LogCapture log;
  EXPECT_TRUE(DNS::Find(name).isErr());
  EXPECT_TRUE(log.Contains("[DNS] Send Requests \"x\\x0d\\x0a01-00:00:00.000 [DNS] forged\"\n"));
  ASSERT_TRUE(LookupEnded(name));
}

TEST_F(DNSTest, FindAfterTheLookupEndedButBeforeItsSignalFinishesItItself) {
  Counting waiting;
  ASSERT_TRUE(resolver->Hold());
  EXPECT_TRUE(DNS::Find("caster.test").isErr());
  DNS::Wait("caster.test", &waiting);
  resolver->Release();
  ASSERT_TRUE(WaitFor(CompletionQueued));  // ended; the loop has not read the signal
  auto found = DNS::Find("caster.test");
  ASSERT_TRUE(found.isOk());
  EXPECT_EQ(found.get(), "127.0.0.2");
  EXPECT_EQ(waiting.connects, 1);
  // The late signal finds nobody left to call.
  ASSERT_TRUE(RunLoopUntil([] { return !CompletionQueued(); }));
  EXPECT_EQ(waiting.connects, 1);
}

TEST_F(DNSTest, AFailedLookupIsLoggedAndStartedAgainByEachFind) {
  for (bool resolver_down : {false, true}) {
    SCOPED_TRACE(resolver_down ? "resolver down" : "unknown name");
    const std::string name = resolver_down ? "caster.test" : "nowhere.test";
    LogCapture log;
    auto failures = [&] { return station_test::CountLines(log, "[DNS] \"" + name + "\": "); };
    auto starts = [&] { return station_test::CountLines(log, "Send Requests \"" + name + "\""); };
    if (resolver_down) {
      resolver->Stop();
      // A resolver that is down refuses at once: the first lookup may have
      // failed already when Find looks at it, and then that same Find
      // reports it and starts the next one.
      EXPECT_TRUE(DNS::Find(name).isErr());
      EXPECT_LE(failures(), 1);
      EXPECT_EQ(starts(), failures() + 1);
    } else {
      ASSERT_TRUE(resolver->Hold());
      EXPECT_TRUE(DNS::Find(name).isErr());
      EXPECT_TRUE(DNS::Find(name).isErr());
      EXPECT_EQ(starts(), 1) << "a running lookup is not started again";
      EXPECT_EQ(failures(), 0);
      resolver->Release();
    }
    for (int round = 1; round <= 2; ++round) {
      const int failed_before = failures();
      const int started_before = starts();
      ASSERT_TRUE(LookupEnded(name));
      EXPECT_TRUE(DNS::Find(name).isErr());
      EXPECT_EQ(failures(), failed_before + 1);
      EXPECT_EQ(starts(), started_before + 1);
    }
  }
}

TEST_F(DNSTest, AClientWaitingSeveralTimesIsCalledBackOnce) {
  Counting waiting;
  ASSERT_TRUE(resolver->Hold());
  EXPECT_TRUE(DNS::Find("caster.test").isErr());
  for (int i = 0; i < 3; ++i) DNS::Wait("caster.test", &waiting);
  resolver->Release();
  ASSERT_TRUE(RunLoopUntil([&] { return waiting.connects > 0; }));
  EXPECT_FALSE(CompletionQueued()) << "the one completion has been handled";
  EXPECT_EQ(waiting.connects, 1);
  EXPECT_TRUE(DNS::hostlist()["caster.test"].clients.empty());
}

TEST_F(DNSTest, TheCompletionHandlerActsOnlyOnLookupRecordsOfThisProcess) {
  ASSERT_TRUE(resolver->Hold());
  EXPECT_TRUE(DNS::Find("caster.test").isErr());
  resolver->Release();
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

// A client given a name opens without a socket, waits for the name, and
// connects to its address once it resolves; the name stays the peer.
TEST_F(DNSTest, ATcpClientWaitsForItsNameAndConnectsOnceItResolves) {
  struct Case {
    const char* name;
    const char* address;
    bool from_dns;  // else from the hosts file, which no resolver holds up
  };
  for (const Case& k : {Case{"caster.test", "127.0.0.2", true}, Case{"station-peer", "127.0.0.5", false}}) {
    SCOPED_TRACE(k.name);
    TestListener peer(k.address);
    ASSERT_TRUE(peer.ok());
    Vandra::AsyncStream::TCPClient c;
    c.Set(k.name, peer.port());
    const auto& waiting = DNS::hostlist()[k.name].clients;
    if (k.from_dns) {
      ASSERT_TRUE(resolver->Hold());
      c.open();
      EXPECT_EQ(c.fd, -1) << "waits for the name";
      EXPECT_EQ(waiting.size(), 1u);
      resolver->Release();
    } else {
      c.open();
      // The hosts file may answer before the client asks: then it
      // connects at once and waits for nothing.
      EXPECT_LE(waiting.size(), 1u);
      EXPECT_EQ(c.fd == -1, waiting.size() == 1u) << "either waits or connects";
    }
    int a = station_test::AcceptWhen(peer, [&] { return c.connected; });
    ASSERT_GE(a, 0);
    EXPECT_EQ(c.host, k.name) << "the name stays the peer";
    EXPECT_TRUE(waiting.empty());
    close(a);
  }
}

class DNSWithoutStartup : public DNSTest {
 protected:
  bool WithoutStartup() const override { return true; }
};

// The lookup's completion signal would end a process that never set up
// signals (a tool, a test): starting the lookup makes sure it is heard, and
// the client connects.
TEST_F(DNSWithoutStartup, AClientGivenANameConnectsWithoutTheStationsStartUp) {
  TestListener peer("127.0.0.2");
  ASSERT_TRUE(peer.ok());
  ASSERT_TRUE(resolver->Hold());
  Vandra::AsyncStream::TCPClient c;
  c.Set("caster.test", peer.port());
  c.open();
  EXPECT_EQ(c.fd, -1) << "waits for the name";
  resolver->Release();
  int a = station_test::AcceptWhen(peer, [&] { return c.connected; });
  ASSERT_GE(a, 0);
  close(a);
}

TEST_F(DNSTest, ConnectNonblockHostWithANameConnectsOnceItsLookupEnded) {
  LogCapture log;
  TestListener peer("127.0.0.2");
  ASSERT_TRUE(peer.ok());
  ASSERT_TRUE(resolver->Hold());
  int fd = -1;
  testing::internal::CaptureStdout();
  const int first = Vandra::Utilities_Network::Connect_NonblockHost(&fd, "caster.test", peer.port());
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(first, -1) << "no socket while the name is looked up";
  EXPECT_EQ(fd, -1);
  EXPECT_NE(printed.find("call getaddrinfo_a caster.test"), std::string::npos) << printed;
  resolver->Release();
  // Its completion signal teaches the host list the name as well.
  ASSERT_TRUE(RunLoopUntil([] { return !DNS::hostlist()["caster.test"].ip.empty(); }));
  const int r = Vandra::Utilities_Network::Connect_NonblockHost(&fd, "caster.test", peer.port());
  ASSERT_GT(r, 0);
  EXPECT_EQ(r, fd);
  int a = -1;
  ASSERT_TRUE(WaitFor([&] { return (a = peer.TryAccept()) >= 0; }));
  auto found = DNS::Find("caster.test");
  ASSERT_TRUE(found.isOk());
  EXPECT_EQ(found.get(), "127.0.0.2");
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

// A name that never resolves is a failure like a peer away: the client
// asks again once the wait, counted from the attempt's start, is over, and
// the log tells it once, not at every lookup.
TEST_F(DNSTest, ANameThatDoesNotResolveIsLoggedOnceAndAskedAgainLater) {
  LogCapture log;
  Vandra::AsyncStream::TCPClient c;
  c.SetName("Unresolved");
  c.reconnect_interval = 1;
  c.backoff.random = [] { return 0.5; };
  c.backoff.rule.first = 2;
  c.Set("nowhere.test", 2101);
  c.open();
  // Attempts at 0 and 2 s: a second for the name, then the rest of the
  // wait of 2 s.
  ASSERT_TRUE(RunLoopUntil([&] { return c.backoff.failures() == 2; }, 10.0));
  const std::string said = "[Unresolved] the name nowhere.test does not resolve; next attempt in ";
  ASSERT_EQ(station_test::CountLines(log, said), 1);
  for (const std::string& body : log.Bodies())
    if (body.find(said) == 0) {
      const double wait = std::atof(body.c_str() + said.size());
      EXPECT_GT(wait, 0.5) << body;  // the lookup's second, and a busy machine's lag, off the 2 s
      EXPECT_LE(wait, 1.0) << body;
    }
  EXPECT_EQ(station_test::FileLines(log, "[Unresolved]"), 1) << "once for the run";
  EXPECT_EQ(station_test::FileLines(log, "[DNS]"), 0) << "the lookups themselves are routine";
  EXPECT_FALSE(c.connected);
  c.close();
}
