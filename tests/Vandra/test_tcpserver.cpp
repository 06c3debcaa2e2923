#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/resource.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "LogCapture.h"
#include "LoopbackTools.h"
#include "Vandra_AsyncStream_Network.h"

using Vandra::AsyncStream::TCPConnection;
using Vandra::AsyncStream::TCPServer;
using station_test::ConnectLoopback;
using station_test::ReadAll;
using station_test::RunLoopUntil;

namespace {

struct Stats {
  int accepted = 0;
  int closes = 0;
  int destroyed = 0;
  int listener_events = 0;
  std::string received;
  std::size_t largest_read = 0;
};

// A connection that records what happens to it, and answers what it
// receives when the server echoes.
class RecordingConnection : public TCPConnection {
 public:
  RecordingConnection(TCPServer* server, int fd, Stats* stats, bool echo)
      : TCPConnection(server, fd), stats_(stats), echo_(echo) {}
  ~RecordingConnection() override { ++stats_->destroyed; }
  void closeEvent() override { ++stats_->closes; }
  void RecvEvent(std::string& buffer) override {
    stats_->received += buffer;
    stats_->largest_read = std::max(stats_->largest_read, buffer.size());
    if (echo_) Send(buffer);
    buffer.clear();
  }

 private:
  Stats* stats_;
  bool echo_;
};

class RecordingServer : public TCPServer {
 public:
  RecordingServer() {
    SetName("TestServer");
    accept_pause = 0.05;
  }
  ~RecordingServer() { close(); }
  TCPConnection* accept(int fd) override {
    ++stats.accepted;
    return new RecordingConnection(this, fd, &stats, echo);
  }
  void EPOLLIN_Event() override {
    ++stats.listener_events;
    TCPServer::EPOLLIN_Event();
  }
  int Open() {
    open();
    return listening ? station_test::BoundPort(fd) : -1;
  }
  Stats stats;
  bool echo = false;
};

// Reads from a peer socket until `text` has arrived or it closed.
std::string ReadUntil(int fd, const std::string& text, bool* closed = nullptr) {
  station_test::LoopTicker ticker;
  std::string got;
  bool eof = false;
  RunLoopUntil([&] {
    got += ReadAll(fd, &eof);
    return eof || got.find(text) != std::string::npos;
  });
  if (closed != nullptr) *closed = eof;
  return got;
}

// True once the peer socket sees the server's close.
bool SeesClose(int fd) {
  bool closed = false;
  ReadUntil(fd, std::string(1, '\0') + "never", &closed);
  return closed;
}

// Two peers take the two places the server gives; a third is closed at
// once. The three sockets.
std::tuple<int, int, int> TwoPlacesTakenAndTheThirdRefused(RecordingServer& server, int port) {
  int a = ConnectLoopback(port);
  int b = ConnectLoopback(port);
  EXPECT_TRUE(RunLoopUntil([&] { return server.stats.accepted == 2; }));
  int c = ConnectLoopback(port);
  EXPECT_TRUE(SeesClose(c));
  EXPECT_EQ(server.stats.accepted, 2);
  return {a, b, c};
}

}  // namespace

// Accept, receive, a peer that closes, and the sweep of the next accept.
TEST(TCPServer, AcceptsReceivesAndSweepsClosedConnections) {
  RecordingServer server;
  const int port = server.Open();
  ASSERT_GT(port, 0);
  int a = ConnectLoopback(port);
  ASSERT_TRUE(RunLoopUntil([&] { return server.stats.accepted == 1; }));
  ASSERT_EQ(server.connections.size(), 1u);
  EXPECT_TRUE(server.connections.front()->isConnected());
  EXPECT_EQ(server.connections.front()->server, &server);

  station_test::WriteSome(a, "hello");
  ASSERT_TRUE(RunLoopUntil([&] { return server.stats.received == "hello"; }));
  std::weak_ptr<const void> life = server.connections.front()->Lifetime();
  ::close(a);
  ASSERT_TRUE(RunLoopUntil([&] { return server.stats.closes == 1; }));
  // Closed, but destroyed only by the next accept's sweep.
  EXPECT_EQ(server.stats.destroyed, 0);
  EXPECT_FALSE(life.expired());

  int b = ConnectLoopback(port);
  ASSERT_TRUE(RunLoopUntil([&] { return server.stats.accepted == 2; }));
  EXPECT_EQ(server.stats.destroyed, 1);
  EXPECT_TRUE(life.expired());
  EXPECT_EQ(server.connections.size(), 1u);
  ::close(b);
}

// A write to the server reaches every connected peer; a peer that closed
// meanwhile is found by the probe, skipped and closed; two dead neighbours
// go in the same sweep.
TEST(TCPServer, BroadcastSkipsClosedPeersAndSweepTakesAllDead) {
  RecordingServer server;
  const int port = server.Open();
  std::vector<int> peers;
  for (int i = 0; i < 4; ++i) peers.push_back(ConnectLoopback(port));
  ASSERT_TRUE(RunLoopUntil([&] { return server.stats.accepted == 4; }));

  ::close(peers[1]);
  ::close(peers[2]);
  EXPECT_EQ(server.Send("x"), 1);
  EXPECT_EQ(server.stats.closes, 2);  // found by the probe, not by a read
  EXPECT_EQ(ReadUntil(peers[0], "x"), "x");
  EXPECT_EQ(ReadUntil(peers[3], "x"), "x");
  EXPECT_TRUE(server.send_buffer.empty());

  int last = ConnectLoopback(port);
  ASSERT_TRUE(RunLoopUntil([&] { return server.stats.accepted == 5; }));
  EXPECT_EQ(server.stats.destroyed, 2);
  EXPECT_EQ(server.connections.size(), 3u);
  for (int fd : {peers[0], peers[3], last}) ::close(fd);
}

// close() ends every connection once and keeps the objects; reopening and
// the next accept destroy them.
TEST(TCPServer, CloseEndsConnectionsAndKeepsThem) {
  RecordingServer server;
  const int port = server.Open();
  int a = ConnectLoopback(port);
  int b = ConnectLoopback(port);
  ASSERT_TRUE(RunLoopUntil([&] { return server.stats.accepted == 2; }));
  server.close();
  EXPECT_FALSE(server.isOpened());
  EXPECT_EQ(server.stats.closes, 2);
  EXPECT_EQ(server.connections.size(), 2u);
  EXPECT_EQ(server.Send("dropped"), 0);  // nothing queued while closed
  EXPECT_TRUE(SeesClose(a));
  EXPECT_TRUE(SeesClose(b));
  server.close();
  EXPECT_EQ(server.stats.closes, 2);

  server.Set(0);
  const int again = server.Open();
  int c = ConnectLoopback(again);
  ASSERT_TRUE(RunLoopUntil([&] { return server.stats.accepted == 3; }));
  EXPECT_EQ(server.stats.destroyed, 2);
  for (int fd : {a, b, c}) ::close(fd);
}

TEST(TCPServer, SetPortReopensOnlyOnAChange) {
  station_test::LogCapture log;
  RecordingServer server;
  const int first = station_test::FreePort();
  server.Set(first);
  EXPECT_FALSE(server.isOpened());  // a closed server only stores it
  ASSERT_EQ(server.Open(), first);
  int a = ConnectLoopback(first);
  ASSERT_TRUE(RunLoopUntil([&] { return server.stats.accepted == 1; }));

  const int listen_fd = server.fd;
  server.Set(first);
  EXPECT_EQ(server.fd, listen_fd);
  EXPECT_EQ(server.stats.closes, 0);

  const int second = station_test::FreePort();
  server.Set(second);
  EXPECT_TRUE(server.isListening());
  EXPECT_EQ(station_test::BoundPort(server.fd), second);
  EXPECT_EQ(server.stats.closes, 1);
  EXPECT_EQ(ConnectLoopback(first), -1);
  int b = ConnectLoopback(second);
  ASSERT_TRUE(RunLoopUntil([&] { return server.stats.accepted == 2; }));

  // Opening a listening server again is refused by the loop and changes
  // nothing.
  server.open();
  EXPECT_TRUE(log.Contains("Epoll::Register() ERROR(Registered)"));
  EXPECT_TRUE(server.isListening());
  ::close(a);
  ::close(b);
}

TEST(TCPServer, PortInUseLeavesTheServerClosed) {
  RecordingServer holder;
  const int port = holder.Open();
  station_test::LogCapture log;
  RecordingServer server;
  server.Set(port);
  server.open();
  EXPECT_FALSE(server.isOpened());
  EXPECT_EQ(server.fd, -1);
  EXPECT_TRUE(log.Contains("disconnect() "));
  EXPECT_TRUE(log.Contains("Network_Listen()=-1, port=" + std::to_string(port) + ", listening=0 fd=-1"));
}

// Peers beyond the cap are closed at once; the others are served.
TEST(TCPServer, ConnectionsBeyondTheCapAreClosed) {
  RecordingServer server;
  server.connections_max = 2;
  const int port = server.Open();
  const auto [a, b, c] = TwoPlacesTakenAndTheThirdRefused(server, port);
  server.Send("still here");
  EXPECT_EQ(ReadUntil(a, "here"), "still here");
  EXPECT_EQ(ReadUntil(b, "here"), "still here");
  // A place freed is a place for the next peer.
  ::close(a);
  int d = ConnectLoopback(port);
  ASSERT_TRUE(RunLoopUntil([&] { return server.stats.accepted == 3; }));
  for (int fd : {b, c, d}) ::close(fd);
}

// With an idle limit a silent peer is closed, and its object freed, while
// a peer that talks stays.
TEST(TCPServer, SilentPeersAreClosedAfterTheIdleLimit) {
  RecordingServer server;
  server.idle_timeout = 1;
  const int port = server.Open();
  int silent = ConnectLoopback(port);
  int talker = ConnectLoopback(port);
  ASSERT_TRUE(RunLoopUntil([&] { return server.stats.accepted == 2; }));
  station_test::LoopTicker ticker;
  bool closed = false;
  ASSERT_TRUE(RunLoopUntil(
      [&] {
        station_test::WriteSome(talker, ".");
        ReadAll(silent, &closed);
        return closed;
      },
      10));
  EXPECT_EQ(server.stats.closes, 1);
  EXPECT_TRUE(RunLoopUntil([&] { return server.stats.destroyed == 1; }));
  EXPECT_EQ(server.connections.size(), 1u);
  ::close(silent);
  ::close(talker);
}

// A server left without peers stops its time checks; the next peer starts
// them again, so its silence is still ended.
TEST(TCPServer, TheIdleLimitHoldsForAPeerThatComesAfterTheLastOneLeft) {
  RecordingServer server;
  server.idle_timeout = 1;
  const int port = server.Open();
  int first = ConnectLoopback(port);
  ASSERT_TRUE(RunLoopUntil([&] { return server.stats.accepted == 1; }));
  ::close(first);
  station_test::LoopTicker ticker;
  ASSERT_TRUE(RunLoopUntil([&] { return server.connections.empty(); }, 10));

  int later = ConnectLoopback(port);
  ASSERT_TRUE(RunLoopUntil([&] { return server.stats.accepted == 2; }));
  bool closed = false;
  EXPECT_TRUE(RunLoopUntil(
      [&] {
        ReadAll(later, &closed);
        return closed;
      },
      10));
  ::close(later);
}

// Out of descriptors, the level-triggered listener would be reported on
// every pass: the server stops listening for a moment instead, and takes
// the waiting peer once descriptors are free.
namespace {

// Takes every descriptor the process may open while it lives. Nothing is
// asserted meanwhile: a failure report may need a descriptor itself.
class DescriptorsTaken {
 public:
  DescriptorsTaken() {
    getrlimit(RLIMIT_NOFILE, &old_);
    rlimit low = old_;
    low.rlim_cur = std::min<rlim_t>(256, old_.rlim_cur);
    setrlimit(RLIMIT_NOFILE, &low);
    fds_.reserve(low.rlim_cur);
    for (;;) {
      // Nothing from the file system: a missing device file would end
      // this loop with descriptors to spare.
      const int fd = eventfd(0, EFD_CLOEXEC);
      if (fd < 0) {
        why_ = errno;
        break;
      }
      fds_.push_back(fd);
    }
  }
  ~DescriptorsTaken() {
    for (int fd : fds_) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &old_);
  }
  // Why the last descriptor could not be had: EMFILE when all were taken.
  int Why() const { return why_; }

 private:
  int why_ = 0;
  rlimit old_{};
  std::vector<int> fds_;
};

}  // namespace

TEST(TCPServer, AcceptWithoutDescriptorsPausesInsteadOfSpinning) {
  RecordingServer server;
  // However slowly the passes below run, they stay inside the pause.
  server.accept_pause = 3600;
  const int port = server.Open();
  int peer = ConnectLoopback(port);
  ASSERT_GE(peer, 0);

  int events = 0;
  int accepted = 0;
  bool registered = true;
  int why = 0;
  {
    DescriptorsTaken full;
    why = full.Why();
    auto* loop = Vandra::AsyncStream::IO::Get_Golbal_Epoll();
    for (int pass = 0; pass < 50; ++pass) loop->RunOnce(0);
    events = server.stats.listener_events;
    accepted = server.stats.accepted;
    registered = server.registered;
  }
  ASSERT_EQ(why, EMFILE);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(accepted, 0);
  EXPECT_FALSE(registered);
  ::close(peer);
}

TEST(TCPServer, AcceptResumesOnceThePauseIsOver) {
  RecordingServer server;
  const int port = server.Open();
  int peer = ConnectLoopback(port);
  ASSERT_GE(peer, 0);

  bool registered = true;
  int why = 0;
  {
    DescriptorsTaken full;
    why = full.Why();
    auto* loop = Vandra::AsyncStream::IO::Get_Golbal_Epoll();
    for (int pass = 0; pass < 1000 && server.stats.listener_events == 0; ++pass) loop->RunOnce(0);
    registered = server.registered;
  }
  ASSERT_EQ(why, EMFILE);
  EXPECT_EQ(server.stats.listener_events, 1);
  EXPECT_FALSE(registered);
  EXPECT_EQ(server.stats.accepted, 0);

  station_test::LoopTicker ticker;
  EXPECT_TRUE(RunLoopUntil([&] { return server.stats.accepted == 1; }));
  EXPECT_TRUE(server.registered);
  ::close(peer);
}

// The destructor closes and frees what is left (the leak check sees it).
TEST(TCPServer, DestroyingTheServerFreesItsConnections) {
  int a = -1;
  {
    RecordingServer server;
    a = ConnectLoopback(server.Open());
    ASSERT_TRUE(RunLoopUntil([&] { return server.stats.accepted == 1; }));
  }
  EXPECT_TRUE(SeesClose(a));
  ::close(a);
}

// Bytes that arrive together with the peer's close are answered before the
// connection ends.
TEST(TCPServer, APeerThatClosesItsSideGetsTheAnswerToItsLastBytes) {
  RecordingServer server;
  server.echo = true;
  const int port = server.Open();
  int fd = ConnectLoopback(port);
  station_test::WriteSome(fd, "ping");
  ::shutdown(fd, SHUT_WR);
  bool closed = false;
  EXPECT_EQ(ReadUntil(fd, std::string(1, '\0'), &closed), "ping");
  EXPECT_TRUE(closed);
  EXPECT_EQ(server.stats.closes, 1);
  ::close(fd);
}

// One address holds at most peer_connections_max places; another address
// still gets in.
TEST(TCPServer, OneAddressCannotTakeEveryPlace) {
  RecordingServer server;
  server.peer_connections_max = 2;
  const int port = server.Open();
  const auto [a, b, c] = TwoPlacesTakenAndTheThirdRefused(server, port);
  EXPECT_EQ(server.ConnectionsFrom("127.0.0.1"), 2);

  // The same port from another loopback address.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
  int d = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(bind(d, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  sockaddr_storage to{};
  socklen_t to_len = station_test::MakeAddress("127.0.0.1", port, to);
  ASSERT_EQ(::connect(d, reinterpret_cast<sockaddr*>(&to), to_len), 0);
  ASSERT_TRUE(RunLoopUntil([&] { return server.stats.accepted == 3; }));
  EXPECT_EQ(server.connections.back()->peer_address, "127.0.0.2");
  for (int fd : {a, b, c, d}) ::close(fd);
}

// A peer that floods its connection is read a bounded piece per pass: the
// loop still turns to a second connection, which is served while the flood
// goes on.
TEST(TCPServer, AFloodingPeerIsReadInTurns) {
  RecordingServer server;
  const int port = server.Open();
  int flooded = ConnectLoopback(port);
  ASSERT_TRUE(RunLoopUntil([&] { return server.stats.accepted == 1; }));
  TCPConnection* first = server.connections.front();
  std::atomic<bool> stop{false};
  std::thread flooder([&] {
    fcntl(flooded, F_SETFL, fcntl(flooded, F_GETFL) & ~O_NONBLOCK);
    const std::string block(1 << 20, 'f');
    while (!stop) {
      if (::send(flooded, block.data(), block.size(), MSG_NOSIGNAL) < 0) break;
    }
  });
  ASSERT_TRUE(RunLoopUntil([&] { return server.stats.received.size() > (8u << 20); }, 60));
  server.stats.received.clear();

  int other = ConnectLoopback(port);
  station_test::WriteSome(other, "hello");
  ASSERT_TRUE(RunLoopUntil([&] { return server.stats.received.find("hello") != std::string::npos; }, 60));
  stop = true;
  ::shutdown(flooded, SHUT_RDWR);
  flooder.join();
  EXPECT_GT(server.stats.largest_read, 0u);
  EXPECT_LE(server.stats.largest_read, first->read_event_max);
  ::close(flooded);
  ::close(other);
}
