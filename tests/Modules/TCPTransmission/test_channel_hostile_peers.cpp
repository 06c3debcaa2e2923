// A data channel's TCP server attacked as an outside host would: silent
// connections from a few addresses that must not take every place from the
// readers, and readers that never read, which must not keep their places
// for ever. Raw chunks go into the receiver module's raw publisher; the
// peers are loopback sockets from several 127.x source addresses.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FrozenLogBudgets.h"
#include "GNSS_Module.h"
#include "LogCapture.h"
#include "LogFolder.h"
#include "LoopTestSupport.h"
#include "ModuleOutputTest.h"
#include "NetPeer.h"
#include "RawChannel.h"
#include "StrangerCrowd.h"
#include "TCPTransmission.h"

using namespace Vandra_Module;
using namespace station_test;
using Channel = TCPTransmission;

namespace {

class ChannelHostilePeers : public ModuleOutputTest<Channel> {
 protected:
  Channel& RawServer() { return RawChannel(Make(2), Channel::TCP_Server); }
  // One chunk of the board's stream, numbered.
  std::string Chunk(int n) {
    std::string chunk(1000, static_cast<char>('a' + n % 26));
    chunk.replace(0, 8, std::to_string(10000000 + n));
    return chunk;
  }
};

}  // namespace

// 64 silent connections from four addresses of one network: each address
// holds at most its share and the network its own, so a reader from
// elsewhere gets in and receives the stream.
TEST_F(ChannelHostilePeers, SilentConnectionsFromAFewAddressesLeaveRoomForAReader) {
  Channel& c = RawServer();
  StrangerCrowd crowd({c.Port, {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}, 0, "", 64, 64, 0});
  ASSERT_TRUE(RunLoopUntil([&] { return crowd.Done(); }, 60));
  RunLoopUntil([] { return false; }, 0.5);
  int held = 0;
  for (const auto* peer : c.tcpServer.connections) held += peer->connected;

  const int reader = StrangerCrowd::ConnectFrom("127.0.1.2", c.Port);
  ASSERT_GE(reader, 0);
  fds.push_back(reader);
  std::string sent, got;
  bool closed = false;
  for (int n = 0; n < 20; ++n) {
    RunLoopUntil([] { return false; }, 0.05);
    sent += Chunk(n);
    module.RawPublisher.Publish(Chunk(n));
  }
  RunLoopUntil([&] {
    got += ReadAll(reader, &closed);
    return closed || got.size() >= 1000;
  }, 10);
  std::printf("[figures] beside 64 silent connections from 4 addresses (%d of them held): the reader %s\n", held,
              got.empty() ? "got nothing" : "got the stream");
  EXPECT_FALSE(closed);
  EXPECT_FALSE(got.empty());
  EXPECT_EQ(got, sent.substr(0, got.size()));
  EXPECT_LE(held, c.tcpServer.group_connections_max);
}

// A reader that takes none of the bytes waiting for it gives its place back
// after the stall limit; one that reads keeps its place and everything.
TEST_F(ChannelHostilePeers, AReaderThatNeverReadsLosesItsPlace) {
  Channel& c = RawServer();
  c.tcpServer.stall_timeout = 1;
  const int silent = StrangerCrowd::ConnectFrom("127.0.0.2", c.Port, 4096);
  const int reader = StrangerCrowd::ConnectFrom("127.0.0.1", c.Port);
  ASSERT_GE(silent, 0);
  ASSERT_GE(reader, 0);
  fds.push_back(silent);
  fds.push_back(reader);
  ASSERT_TRUE(RunLoopUntil([&] { return c.tcpServer.connections.size() == 2; }, 10));

  std::string sent, got;
  bool silentClosed = false;
  for (int n = 0; n < 3000 && !silentClosed; ++n) {
    const std::string chunk = Chunk(n);
    sent += chunk;
    module.RawPublisher.Publish(chunk);
    RunLoopUntil([] { return false; }, 0.002);
    got += ReadAll(reader);
    silentClosed = c.tcpServer.ConnectionsFrom("127.0.0.2") == 0;
  }
  EXPECT_TRUE(silentClosed) << "the silent reader kept its place";
  RunLoopUntil([&] {
    got += ReadAll(reader);
    return got.size() >= sent.size();
  }, 10);
  EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size();
  EXPECT_EQ(c.tcpServer.ConnectionsFrom("127.0.0.1"), 1);
}

// Sending the stream to a reader logs a line per message and reader: those
// lines go through a budget of their own, not the strangers' one, so a
// crowd of readers can neither fill the log folder nor crowd out the lines
// of refused peers.
TEST_F(ChannelHostilePeers, WhatSendingToReadersLogsGoesThroughTheWritesBudget) {
  Channel& c = RawServer();
  const int reader = StrangerCrowd::ConnectFrom("127.0.0.2", c.Port);
  ASSERT_GE(reader, 0);
  fds.push_back(reader);
  ASSERT_TRUE(RunLoopUntil([&] { return c.tcpServer.connections.size() == 1; }, 10));

  LogCapture log;
  module.RawPublisher.Publish(Chunk(0));
  std::string got;
  ASSERT_TRUE(RunLoopUntil([&] {
    got += ReadAll(reader);
    return got.size() >= 1000;
  }, 10));
  int sends = 0;
  for (const LogCapture::Line& line : log.Lines()) {
    if (line.file.find("SendinBuffer") == std::string::npos) continue;
    ++sends;
    EXPECT_EQ(line.kind, Vandra::LineKind::Send) << line.file;
  }
  EXPECT_GT(sends, 0);
}

// Eight readers from one address take the stream while more from that
// address keep knocking: the knocks are refused, and their refusals reach
// the log files; the writes to the readers, each gone out whole, leave no
// line there.
TEST_F(ChannelHostilePeers, RefusalsReachTheLogWhileReadersTakeTheStream) {
  LogFolder folder(100000000);
  Vandra::Logger* logger = Vandra::Vandra_Logger::getInstance();
  // One minute of the budgets, however long the test takes.
  const FrozenLogBudgets frozen({&logger->strangers, &logger->refusals, &logger->sends},
                                Vandra::AsyncStream::TCPServer::Now());

  Channel& c = RawServer();
  std::vector<int> readers;
  for (int i = 0; i < c.tcpServer.peer_connections_max; ++i) {
    const int fd = StrangerCrowd::ConnectFrom("127.0.5.2", c.Port);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    readers.push_back(fd);
  }
  ASSERT_TRUE(RunLoopUntil([&] { return c.tcpServer.ConnectionsFrom("127.0.5.2") == 8; }, 10));
  std::size_t taken = 0;
  auto stream = [&](int chunks) {
    for (int n = 0; n < chunks; ++n) {
      module.RawPublisher.Publish(Chunk(n));
      RunLoopUntil([] { return false; }, 0.002);
      for (int fd : readers) taken += ReadAll(fd).size();
    }
  };
  stream(100);
  constexpr int kKnocks = 20;
  int refused = 0;
  for (int k = 0; k < kKnocks; ++k) {
    const int fd = StrangerCrowd::ConnectFrom("127.0.5.2", c.Port);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    bool closed = false;
    refused += RunLoopUntil([&] {
      ReadAll(fd, &closed);
      return closed;
    }, 10);
    stream(5);
  }
  const int logged = folder.Count("TCPServer refuse");
  const int writes = folder.Count("SendinBuffer o:");
  std::printf("[figures] %d readers taking %zu bytes, %d knocks refused: %d refusal lines and %d write lines in the "
              "log files\n",
              static_cast<int>(readers.size()), taken, refused, logged, writes);
  EXPECT_EQ(refused, kKnocks);
  EXPECT_GT(taken, 0u);
  // The server logs ten of its refusals a minute one by one.
  EXPECT_GE(logged, 10);
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(folder.Count("lines of writes to readers not logged: "), 0);
}

// Readers that take the stream as it comes cost the log files nothing,
// however long they stay: every write to them goes out whole. A reader
// that falls behind logs the write that left bytes behind, once for the
// backlog however many short writes follow it, and again when it falls
// behind anew after catching up.
TEST_F(ChannelHostilePeers, WholeWritesToReadersLeaveNoLineAndABacklogLogsItsStart) {
  LogFolder folder(100000000);
  Channel& c = RawServer();
  std::vector<int> readers;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    const int fd = StrangerCrowd::ConnectFrom(from, c.Port);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    readers.push_back(fd);
  }
  const int slow = StrangerCrowd::ConnectFrom("127.0.0.5", c.Port, 4096);
  ASSERT_GE(slow, 0);
  fds.push_back(slow);
  ASSERT_TRUE(RunLoopUntil([&] { return c.tcpServer.connections.size() == 4; }, 10));
  Vandra::AsyncStream::TCPConnection* slow_connection = nullptr;
  for (auto* connection : c.tcpServer.connections)
    if (connection->peer_key == "127.0.0.5") slow_connection = connection;
  ASSERT_NE(slow_connection, nullptr);
  const std::string slow_write = "[" + slow_connection->name + "] SendinBuffer o:";

  // Everyone reads what comes: a few hundred writes, no line in the files.
  const std::vector<std::string> before = folder.Lines();
  std::size_t taken = 0;
  std::string slow_got;
  for (int n = 0; n < 300; ++n) {
    module.RawPublisher.Publish(Chunk(n));
    RunLoopUntil([] { return false; }, 0.001);
    for (int fd : readers) taken += ReadAll(fd).size();
    slow_got += ReadAll(slow);
  }
  ASSERT_TRUE(RunLoopUntil([&] {
    for (int fd : readers) taken += ReadAll(fd).size();
    slow_got += ReadAll(slow);
    return taken == 3 * 300 * 1000u && slow_got.size() == 300 * 1000u;
  }, 10));
  std::vector<std::string> during;
  const std::vector<std::string> after = folder.Lines();
  // The log's own hourly split may fall into these moments.
  for (std::size_t i = before.size(); i < after.size(); ++i)
    if (after[i].find("FileRecorder") == std::string::npos) during.push_back(after[i]);
  EXPECT_EQ(during, std::vector<std::string>{}) << "lines the readers' stream put in the log files";

  // The slow reader stops reading: the write that leaves bytes behind is
  // logged, the short writes after it are routine; caught up and behind
  // again, it is logged again.
  LogCapture log;
  auto fall_behind = [&] {
    const std::string big(64 * 1024, 'x');
    for (int n = 0; n < 12; ++n) {
      module.RawPublisher.Publish(big);
      for (int fd : readers) ReadAll(fd);
    }
    return !slow_connection->send_buffer.empty();
  };
  auto catch_up = [&] {
    return RunLoopUntil([&] {
      for (int fd : readers) ReadAll(fd);
      ReadAll(slow);
      return slow_connection->send_buffer.empty();
    }, 20);
  };
  ASSERT_TRUE(fall_behind());
  EXPECT_EQ(folder.Count(slow_write), 1);
  ASSERT_TRUE(catch_up());
  ASSERT_TRUE(fall_behind());
  ASSERT_TRUE(catch_up());
  int short_writes = 0;
  for (const LogCapture::Line& line : log.Lines()) {
    if (line.file.find(slow_write) == std::string::npos) continue;
    int o = 0, n = 0;
    ASSERT_EQ(std::sscanf(line.file.c_str() + line.file.find("o:"), "o:%d n:%d", &o, &n), 2) << line.file;
    short_writes += n < o;
  }
  const int logged = folder.Count(slow_write);
  std::printf("[figures] 3 readers and a slow one: %zu bytes taken, %d lines in the log files; the slow reader "
              "behind twice: %d short writes, %d of them in the log files\n",
              taken + slow_got.size(), static_cast<int>(during.size()), short_writes, logged);
  EXPECT_GT(short_writes, 2);
  EXPECT_EQ(logged, 2) << "one line for each time the reader fell behind";
}
