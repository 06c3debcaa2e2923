// The caster's places against readers that hold them: readers that never
// read, from a few networks or one place each from many, or from one IPv6
// site; a reader that takes a trickle; readers that read in bursts or just
// above the stream's rate; newcomers refused for want of a place; clients
// that reconnect without end. The stream runs on a clock the test sets, a
// chunk of the board's 450 B each of its seconds, and the readers' receive
// buffers are small, so that what a reader leaves unread waits in the
// caster's socket for it within a few of those seconds (on loopback a
// default buffer takes minutes of this stream). The peers are loopback
// sockets from 127.x source addresses, one /24 a network, and, in the
// sandbox's own namespace, from IPv6 addresses of 2001:db8::/32 made local
// there (a /64 one address, a /48 one network).

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CasterFixture.h"
#include "LogCapture.h"
#include "LogFolder.h"
#include "NtripChunks.h"
#include "StrangerCrowd.h"
#include "TestNetwork.h"
#include "Vandra_Utilities_String.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

constexpr std::size_t kSecond = 450;  // bytes of the stream a second
constexpr int kSmallBuffer = 4096;    // a reader's receive buffer

const char kFull[] = "HTTP/1.1 503 Service Unavailable";

class CasterPlaces : public CasterFixture {
 protected:
  void SetUp() override {
    CasterFixture::SetUp();
    caster.clock = [this] { return now; };
  }

  std::string V1(const std::string& mount = "RTCM3") const {
    return "GET /" + mount + " HTTP/1.0\r\nUser-Agent: NTRIP test\r\n" + Basic("station", "pw") + "\r\n";
  }
  std::string V2(const std::string& mount = "RTCM3") const {
    return "GET /" + mount + " HTTP/1.1\r\nHost: caster\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP test\r\n" +
           Basic("station", "pw") + "\r\n";
  }

  // A connection from `address` that sends `request` and reads its
  // answer's head (to its empty line, or its first line alone for "ICY")
  // and nothing more; the status line, "" when the connection ended first.
  // The socket stays open in `fd` (-1 when none could be made).
  std::string Knock(const std::string& address, const std::string& request, int& fd, int rcvbuf = 0) {
    fd = StrangerCrowd::ConnectFrom(address, caster.Port, rcvbuf);
    if (fd < 0) return "";
    fds.push_back(fd);
    WriteSome(fd, request);
    std::string head;
    bool ended = false;
    RunLoopUntil([&] {
      char c;
      ssize_t n;
      while ((n = ::recv(fd, &c, 1, MSG_DONTWAIT)) == 1) {
        head += c;
        if (head == "ICY 200 OK\r\n" || head.find("\r\n\r\n") != std::string::npos) return true;
      }
      ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      return ended;
    }, 10);
    return head.substr(0, head.find("\r\n"));
  }

  // Whether the caster holds a connection from `address`.
  bool Holds(const std::string& address) const {
    for (const auto* c : caster.sock.connections)
      if (c->connected && c->peer_address == address) return true;
    return false;
  }
  int Places() const {
    int n = 0;
    for (const auto* c : caster.sock.connections)
      n += static_cast<const NtripCaster::NtripCasterConnectionSock*>(c)->HoldsPlace();
    return n;
  }
  int HeldFrom(const std::string& group) const {
    int n = 0;
    for (const auto* c : caster.sock.connections) n += c->connected && c->peer_group == group;
    return n;
  }
  static const NtripCaster::NtripCasterConnectionSock& Of(const Vandra::AsyncStream::TCPConnection* c) {
    return *static_cast<const NtripCaster::NtripCasterConnectionSock*>(c);
  }
  // Places held from a network, or from an address (sources and clients
  // logged in), and requests of a network not read yet.
  int PlacesOf(const std::string& group) const {
    int n = 0;
    for (const auto* c : caster.sock.connections) n += c->peer_group == group && Of(c).HoldsPlace();
    return n;
  }
  int PlacesFrom(const std::string& address) const {
    int n = 0;
    for (const auto* c : caster.sock.connections) n += c->peer_address == address && Of(c).HoldsPlace();
    return n;
  }
  int WaitingFrom(const std::string& group) const {
    int n = 0;
    for (const auto* c : caster.sock.connections) n += c->connected && c->peer_group == group && Of(c).role == 0;
    return n;
  }

  // One second of the stream: the clock moves on, the source sends the
  // second's chunk, the observer (a reader that reads at once) has it, and
  // the caster checks its connections as its timer does.
  bool Second(int source, int observer, std::string& sent, std::string& observed) {
    now += 1;
    std::string chunk = "second " + std::to_string(static_cast<long>(now)) + " ";
    chunk.resize(kSecond, static_cast<char>('a' + static_cast<int>(now) % 26));
    sent += chunk;
    std::size_t at = 0;
    const bool relayed = RunLoopUntil([&] {
      at += WriteSome(source, chunk.substr(at));
      observed += ReadAll(observer);
      return observed.size() >= sent.size();
    }, 10);
    for (auto* c : caster.sock.connections)
      if (c->connected) c->CheckTimeouts(Vandra::AsyncStream::TCPServer::Now());
    return relayed;
  }

  void Limits(int places, int room = 64) {
    caster.clients_max = places;
    caster.request_room = room;
    caster.Change();
  }

  double now = 1000;
};

}  // namespace

// A caster whose every place is held by readers that never read, two
// addresses from each of six networks: a newcomer from one of those
// networks is answered 503, while a reader from a seventh network, and the
// station's own host (the source's network), are served at once, each in
// the place of a reader of the network holding the most.
TEST_F(CasterPlaces, ReadersThatNeverReadFromAFewNetworksGiveWayToAReaderFromAnother) {
  Start("station", "pw");
  Limits(25);
  Source("RTCM3", "pw");
  int fd = -1;
  int served = 0;
  for (int i = 0; i < 2; ++i)
    for (int net = 0; net < 6; ++net)
      for (int host = 2; host < 4; ++host)
        served += Knock("127.0.3" + std::to_string(net) + "." + std::to_string(host), V2(), fd) == "HTTP/1.1 200 OK";
  ASSERT_EQ(served, 24);

  const std::string crowded = Knock("127.0.30.4", V2(), fd);
  const std::string outsider = Knock("127.0.70.2", V1(), fd);
  const std::string own = Knock("127.0.0.1", V1(), fd);
  std::printf("[figures] 24 readers that never read from 6 networks hold every place: a 25th from their networks got "
              "\"%s\", a reader from a seventh \"%s\", the source's host \"%s\"\n",
              crowded.c_str(), outsider.c_str(), own.c_str());
  EXPECT_EQ(crowded, kFull);
  EXPECT_EQ(outsider, "ICY 200 OK");
  EXPECT_EQ(own, "ICY 200 OK");
  EXPECT_TRUE(Holds("127.0.70.2"));
  EXPECT_LE(Places(), 25);
  for (int net = 0; net < 6; ++net) EXPECT_LE(HeldFrom("127.0.3" + std::to_string(net) + ".0/24"), 4) << net;
}

// Every place held by readers that never read, one from each of eleven
// networks (no network holds more than another, so none gives way): a
// reader from elsewhere is refused at first and served within two minutes
// of the crowd's start, once the bytes waiting for the crowd in the
// caster's sockets have waited the bound.
TEST_F(CasterPlaces, ReadersThatNeverReadOneFromEachNetworkGiveTheirPlacesBackWithinTwoMinutes) {
  Start("station", "pw");
  Limits(13);
  const int source = Source("RTCM3", "pw");
  int observer = -1;
  ASSERT_EQ(Knock("127.0.9.2", V1(), observer), "ICY 200 OK");
  int fd = -1;
  for (int net = 0; net < 11; ++net)
    ASSERT_EQ(Knock("127.0." + std::to_string(100 + net) + ".2", V2(), fd, kSmallBuffer), "HTTP/1.1 200 OK") << net;
  const double start = now;
  std::string sent, observed, first;
  double served = -1;
  for (int s = 0; s < 180 && served < 0; ++s) {
    ASSERT_TRUE(Second(source, observer, sent, observed));
    if (s % 5 != 0) continue;
    const std::string answer = Knock("127.0.99.2", V1(), fd);
    if (first.empty()) first = answer;
    if (answer == "ICY 200 OK") served = now - start;
  }
  int crowd = 0;
  for (int net = 0; net < 11; ++net) crowd += Holds("127.0." + std::to_string(100 + net) + ".2");
  std::printf("[figures] 11 readers that never read from 11 networks held every place: a reader from a twelfth got "
              "\"%s\" at first and was served after %.0f s of the stream, %d of the crowd left\n",
              first.c_str(), served, crowd);
  EXPECT_EQ(first, kFull);
  EXPECT_GE(served, caster.client_stall_timeout);
  EXPECT_LE(served, 120);
  EXPECT_TRUE(observed == sent);
}

// Readers of one stream, each with a small receive buffer: one that reads
// nothing and one that takes a byte a second are closed, each with a line
// of the refusals' budget, within two minutes; readers that read in
// bursts every 20, 40 or 60 s, or 500 B a second (just above the stream's
// 450), stay and get every byte in order.
TEST_F(CasterPlaces, ReadersAreKeptOrClosedByHowLongTheirOldestByteWaits) {
  Start("station", "pw");
  const int source = Source("RTCM3", "pw");
  int observer = -1;
  ASSERT_EQ(Knock("127.0.9.2", V1(), observer), "ICY 200 OK");
  struct Reader {
    const char* what;
    int every;          // seconds between reads (0: never)
    std::size_t bytes;  // bytes a read takes at most (0: all there are)
    bool closed;        // the caster closes it
    std::string got;
    int fd = -1;
    double closed_at = -1;
  };
  std::vector<Reader> readers = {{"reads nothing", 0, 0, true, ""},       {"takes a byte a second", 1, 1, true, ""},
                                 {"reads in bursts every 20 s", 20, 0, false, ""},  {"reads in bursts every 40 s", 40, 0, false, ""},
                                 {"reads in bursts every 60 s", 60, 0, false, ""},  {"takes 500 B a second", 1, 500, false, ""}};
  for (std::size_t i = 0; i < readers.size(); ++i) {
    const std::string address = "127.0." + std::to_string(50 + i) + ".2";
    ASSERT_EQ(Knock(address, V1(), readers[i].fd, kSmallBuffer), "ICY 200 OK") << readers[i].what;
  }
  LogCapture log;
  const double start = now;
  std::string sent, observed;
  for (int s = 1; s <= 180; ++s) {
    ASSERT_TRUE(Second(source, observer, sent, observed));
    for (std::size_t i = 0; i < readers.size(); ++i) {
      Reader& r = readers[i];
      if (r.closed_at < 0 && !Holds("127.0." + std::to_string(50 + i) + ".2")) r.closed_at = now - start;
      if (r.every == 0 || s % r.every != 0) continue;
      if (r.bytes == 0) {
        // A burst takes everything sent so far, the caster's queue too.
        RunLoopUntil([&] {
          r.got += ReadAll(r.fd);
          return r.got.size() >= sent.size();
        }, 10);
        continue;
      }
      char buffer[512];
      std::size_t taken = 0;
      for (ssize_t n; taken < r.bytes && (n = ::recv(r.fd, buffer, r.bytes - taken, MSG_DONTWAIT)) > 0;) {
        r.got.append(buffer, static_cast<std::size_t>(n));
        taken += static_cast<std::size_t>(n);
      }
    }
  }
  for (Reader& r : readers) {
    if (r.closed) continue;
    RunLoopUntil([&] {
      r.got += ReadAll(r.fd);
      return r.got.size() >= sent.size();
    }, 10);
  }
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.what);
    std::printf("[figures] a reader that %s: %s\n", r.what,
                r.closed_at < 0 ? "kept its place and every byte"
                                : ("closed after " + std::to_string(static_cast<int>(r.closed_at)) + " s").c_str());
    if (r.closed) {
      EXPECT_GE(r.closed_at, caster.client_stall_timeout);
      EXPECT_LE(r.closed_at, 120);
    } else {
      EXPECT_LT(r.closed_at, 0);
      EXPECT_TRUE(r.got == sent) << r.got.size() << " of " << sent.size() << " bytes";
    }
  }
  EXPECT_EQ(log.KindsOf("has waited"), std::vector<Vandra::LineKind>(2, Vandra::LineKind::Refusal));
}

// Every request refused for want of a place reads 503 before the close:
// one whose request came when every place was held, one whose request had
// not come yet when a newcomer needed its room, and one beyond its
// address's share.
TEST_F(CasterPlaces, EveryRequestRefusedForWantOfAPlaceGetsIts503) {
  Start("station", "pw");
  caster.client_address_max = 1;
  Limits(2, 2);
  Source("RTCM3", "pw");
  int fd = -1;
  ASSERT_EQ(Knock("127.0.60.2", V1(), fd), "ICY 200 OK");
  const std::string placesHeld = Knock("127.0.60.3", V1(), fd);

  const int half1 = StrangerCrowd::ConnectFrom("127.0.61.2", caster.Port);
  const int half2 = StrangerCrowd::ConnectFrom("127.0.61.3", caster.Port);
  ASSERT_GE(half1, 0);
  ASSERT_GE(half2, 0);
  fds.push_back(half1);
  fds.push_back(half2);
  WriteSome(half1, "GET /RTCM3 HTTP/1.0\r\n");
  ASSERT_TRUE(RunLoopUntil([&] { return Holds("127.0.61.2") && Holds("127.0.61.3"); }, 10));
  const std::string newcomer = Knock("127.0.62.2", V1(), fd);
  bool ended = false;
  const std::string halfOpen = ReadToEnd(half1, ended);
  const std::string beyondShare = Knock("127.0.60.2", V1(), fd);
  std::printf("[figures] refused for want of a place: \"%s\" (places held), \"%s\" (half-open, giving way), \"%s\" "
              "(its newcomer), \"%s\" (beyond its address's share)\n",
              placesHeld.c_str(), halfOpen.substr(0, halfOpen.find("\r\n")).c_str(), newcomer.c_str(),
              beyondShare.c_str());
  EXPECT_EQ(placesHeld, kFull);
  EXPECT_EQ(halfOpen.substr(0, halfOpen.find("\r\n")), kFull);
  EXPECT_TRUE(ended);
  EXPECT_EQ(newcomer, kFull);
  EXPECT_EQ(beyondShare, kFull);
}

// Fifty NTRIP 2.0 readers behind one IPv4 address (rovers behind a NAT),
// every place held, against 1,200 readers that never read from one site:
// one per /64 of a /48, then 1,200 over the 256 /64s of a /56. A site is
// one network: it holds no more than a network's share, none of the fifty
// gives its place to it, each keeps every byte, and a newcomer from a
// network holding nothing is served at its first try. The crowd's readers
// keep default buffers: their kernels take every byte, so nothing but the
// share bounds them.
TEST_F(CasterPlaces, FiftyReadersBehindOneAddressKeepTheirPlacesAgainstACrowdFromOneSite) {
  if (!TestNetwork::LocalRoute("2001:db8::/32")) GTEST_SKIP() << "IPv6 sources need the sandbox's own namespace";
  if (!DescriptorsFor(8192)) GTEST_SKIP() << "fewer than 8192 descriptors allowed";
  Start("station", "pw");
  Limits(240);
  const int source = Source("RTCM3", "pw");
  int observer = -1;
  ASSERT_EQ(Knock("127.0.9.2", V1(), observer), "ICY 200 OK");
  std::vector<int> fleet(50, -1);
  std::vector<std::string> coded(fleet.size());
  for (int& fd : fleet) ASSERT_EQ(Knock("127.0.80.2", V2(), fd), "HTTP/1.1 200 OK");
  std::string sent, observed;
  const auto tick = [&] {
    EXPECT_TRUE(Second(source, observer, sent, observed));
    for (std::size_t i = 0; i < fleet.size(); ++i) coded[i] += ReadAll(fleet[i]);
  };

  struct Site {
    const char* what;
    std::string network;
    std::vector<std::string> sources;
    std::string outsider;  // from a network holding nothing
  };
  Site sites[] = {{"one reader per /64 of a /48", "2001:db8::/48", {}, "2001:db8:7::2"},
                  {"1,200 readers over the 256 /64s of a /56", "2001:db8:1::/48", {}, "127.0.81.2"}};
  for (int i = 0; i < 1200; ++i) {
    sites[0].sources.push_back(Vandra::Utilities_String::format("2001:db8:0:%x::1", i));
    sites[1].sources.push_back(Vandra::Utilities_String::format("2001:db8:1:%x::%x", 0x100 + i % 256, 1 + i / 256));
  }
  for (const Site& site : sites) {
    SCOPED_TRACE(site.what);
    StrangerCrowd crowd({caster.Port, site.sources, 0, V2(), site.sources.size(), site.sources.size(), 0});
    ASSERT_TRUE(RunLoopUntil([&] { return crowd.Done(); }, 120)) << crowd.Opened();
    ASSERT_TRUE(RunLoopUntil([&] { return WaitingFrom(site.network) == 0; }, 30));
    for (int s = 0; s < 5; ++s) tick();
    int fd = -1;
    const std::string outsider = Knock(site.outsider, V2(), fd);
    const int kept = PlacesFrom("127.0.80.2");
    std::printf("[figures] %zu readers that never read, %s: they hold %d places, the 50 readers behind one "
                "address keep %d, a newcomer from a network holding nothing got \"%s\"\n",
                crowd.Opened(), site.what, PlacesOf(site.network), kept, outsider.c_str());
    EXPECT_EQ(kept, 50);
    EXPECT_LE(PlacesOf(site.network), caster.client_group_max);
    EXPECT_EQ(outsider, "HTTP/1.1 200 OK");
  }
  for (int s = 0; s < 3; ++s) tick();
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    HttpChunkReader chunks;
    std::string got;
    chunks.Read(coded[i].data(), coded[i].size(), got);
    EXPECT_TRUE(got == sent) << "reader " << i << ": " << got.size() << " of " << sent.size() << " bytes";
  }
  EXPECT_TRUE(observed == sent);
}

// Clients with the credential that reconnect without end: 24 threads from
// twelve addresses, each connecting, asking for the stream, reading a line
// and closing, as fast as the caster lets them. Each address makes its
// burst (as many requests as it may hold connections) and then two a
// second; a request beyond waits for its 429 (2 s here), so the threads
// spend their time waiting and the loop its time idle. Each address's
// connections log ten lines a minute and a count of the rest; readers
// beside the churn keep every byte.
TEST_F(CasterPlaces, ClientsThatReconnectWithoutEndAreSlowedAndLoggedTenLinesAMinute) {
  LogFolder folder(100000000);
  Start("station", "pw");
  caster.client_address_max = 10;
  caster.client_request_hold = 2;
  Limits(1200);
  const int source = Source("RTCM3", "pw");
  int observer = -1;
  ASSERT_EQ(Knock("127.0.9.2", V1(), observer), "ICY 200 OK");
  std::vector<int> readers(5, -1);
  std::vector<std::string> got(readers.size());
  for (int& fd : readers) ASSERT_EQ(Knock("127.0.80.2", V1(), fd), "ICY 200 OK");
  std::vector<std::string> addresses;
  for (int net = 90; net < 96; ++net)
    for (int host = 2; host < 4; ++host) addresses.push_back("127.0." + std::to_string(net) + "." + std::to_string(host));

  std::string sent, observed;
  rusage before{}, after{};
  getrusage(RUSAGE_THREAD, &before);
  const double start = Vandra::AsyncStream::TCPServer::Now();
  std::size_t connections = 0, served = 0, slowed = 0;
  {
    ChurnCrowd churn({caster.Port, addresses, 24, V1()});
    // Eight seconds of the churn, a chunk of the stream every fifth of one.
    for (int s = 0; s < 40; ++s) {
      ASSERT_TRUE(Second(source, observer, sent, observed));
      for (std::size_t i = 0; i < readers.size(); ++i) got[i] += ReadAll(readers[i]);
      RunLoopUntil([] { return false; }, 0.2);
    }
    connections = churn.Connections();
    served = churn.Answers("ICY 200 OK");
    slowed = churn.Answers("HTTP/1.0 429 Too Many Requests");
  }
  const double elapsed = Vandra::AsyncStream::TCPServer::Now() - start;
  getrusage(RUSAGE_THREAD, &after);
  const auto seconds = [](const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  const double cpu = seconds(after) - seconds(before);
  for (std::size_t i = 0; i < readers.size(); ++i) got[i] += ReadAll(readers[i]);

  // The comings and goings of the churn's clients in the log files (a
  // client's welcome and farewell, a request held back), and the counts
  // of what each address's budget held back.
  RunLoopUntil([&] { return folder.Count("not logged (the first 10 of every 60 s of one address") >= 12; }, 5);
  const int lines = folder.Count("新的 Ntrip Client 接入") + folder.Count("Ntrip Client of RTCM3 left") +
                    folder.Count("come faster than");
  std::printf("[figures] a churn of 24 threads from 12 addresses: %zu connections in %.1f s (%.0f a second), %zu "
              "served, %zu answered 429; the loop's CPU %.1f %% of the time; %d lines of the clients in the log "
              "files, %zu lines in all\n",
              connections, elapsed, static_cast<double>(connections) / elapsed, served, slowed, 100 * cpu / elapsed,
              lines, folder.Lines().size());
  const double bound =
      static_cast<double>(addresses.size()) * (caster.client_address_max + caster.client_request_rate * elapsed + 1);
  EXPECT_LE(static_cast<double>(served), bound);
  EXPECT_GT(slowed, 0u);
  EXPECT_LT(cpu / elapsed, 0.25) << "the loop's share of a core";
  // Ten lines a minute of each address, the readers' and the observer's too.
  EXPECT_LE(lines, 10 * 14);
  EXPECT_GT(static_cast<int>(served), lines);
  for (const std::string& address : addresses) EXPECT_EQ(folder.Count("lines of " + address + " not logged"), 1);
  for (std::size_t i = 0; i < readers.size(); ++i)
    EXPECT_TRUE(got[i] == sent) << "reader " << i << ": " << got[i].size() << " of " << sent.size() << " bytes";
}
