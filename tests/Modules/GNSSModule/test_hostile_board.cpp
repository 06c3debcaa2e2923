// A board that sends what no honest board does, played by the test on a pty
// as fast as the port takes it (the board's link carries 92,160 bytes a
// second):
// MSM frames whose epochs alternate between the current one and older ones,
// logs whose bodies do not decode and frames whose checksums are wrong. The
// station must write a bounded number of lines for them into the log
// folder, relay each epoch once to a data channel asking for one a second,
// and follow the board's times again once they are sound, also after a
// frame stamped a day ahead. The log budgets' clock is the test's.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ClockPatterns.h"
#include "GNSSFrames.h"
#include "GNSS_Filter_Preset.h"
#include "GNSS_Message_Name.h"
#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "GNSS_RTCM3Classes.h"
#include "LogCapture.h"
#include "LogCount.h"
#include "LoopbackTools.h"
#include "ModuleOutputTest.h"
#include "NetPeer.h"
#include "PtyPair.h"
#include "ReceiverFrames.h"
#include "TCPTransmission.h"

using namespace Vandra_Module;
using namespace station_test;
using Channel = TCPTransmission;

namespace {

constexpr uint32_t kStart = 200000;  // seconds of the GPS week

class HostileBoard : public ModuleOutputTest<Channel> {
 protected:
  void SetUp() override {
    ModuleOutputTest<Channel>::SetUp();
    ASSERT_TRUE(pty.ok());
    module.LinkTickSeconds = 1000;  // no probing: the board counts as answering
    module.Init_Uart(pty.port, 2, 921600);
    module.gnssIO->recvPortStat = GNSS_Module::GNSSIO::PortCommand;
    channel = &Make(1);
    channel->Enable = true;
    channel->connectionType = Channel::TCP_Server;
    channel->dataType = Channel::Decoded_Messages;
    channel->filter = GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0);
    channel->Port = FreePort();
    channel->Change();
    reader = ConnectLoopback(channel->Port);
    fds.push_back(reader);
    ASSERT_TRUE(RunLoopUntil([&] { return !channel->tcpServer.connections.empty(); }));
    // Every budget of the board's lines on the test's clock.
    for (Vandra::LogBudget* b : Budgets()) b->clock = [this] { return now; };
    // Ahead of the channel: when the frame it is about to ask about came.
    auto& subscribers = module.MessagePublisher.subscribers;
    subscribers.insert(subscribers.begin(), [this](GNSS_Message* m) {
      if (m != nullptr) m->arrival = frameNow = arrivalOf(*m);
    });
    Clocked(channel->filter);
  }

  // The filter's clock for messages without a time reads when the frame
  // came.
  void Clocked(GNSSMessage_Filter& filter) {
    filter.clock = [this] { return frameNow; };
  }

  // A GPS MSM frame comes when the board's clock says: in the second of
  // its epoch, never before the frame before it nor more than a second
  // after; any other frame with the one before.
  double BoardSecond(const GNSS_Message& m) {
    int32_t epoch = 0;
    bool more = false;
    if (m.messageType == GNSS_Message_Type(GNSS_Message_Type::RTCM3, 1074) &&
        GNSS_RTCM3Message::MsmHeader(m.raw, epoch, more))
      board = std::min(std::max(board, epoch / 1000.0), board + 1);
    return board;
  }

  std::vector<Vandra::LogBudget*> Budgets() {
    GNSS_FrameDispatch::FaultLog& faults = module.FrameFaults();
    return {&module.undecodedLog, &faults.nmeaChecksum, &faults.novatelCrc,  &faults.cmrChecksum,
            &faults.cmrTrailer,   &channel->filter.lostLog, &channel->filter.timesLog};
  }

  // Plays `bytes` as the board and runs the loop until the channel's reader
  // has the MSM frame of epoch `last` (seconds of the week).
  void Play(const std::string& bytes, uint32_t last) {
    PlayUntil(bytes, [&] { return relayed.count(last) != 0; }, "epoch " + std::to_string(last));
  }

  // Plays `bytes` as the board and runs the loop until `arrived` holds for
  // what the channel's reader got.
  template <typename Arrived>
  void PlayUntil(const std::string& bytes, Arrived arrived, const std::string& what) {
    std::atomic<bool> sent{false};
    std::thread board([&] {
      pty.Send(bytes);
      sent = true;
    });
    const bool came = RunLoopUntil([&] {
      Read();
      return arrived();
    }, 60);
    RunLoopUntil([&] { return sent.load(); }, 60);  // whatever became of it, the board is done
    board.join();
    ASSERT_TRUE(came) << what << " never reached the channel's reader";
  }

  // Counts the MSM frames the reader got, per epoch (whole seconds), and
  // keeps their order and every frame's bytes.
  void Read() { readerFrames.add(ReadAll(reader)); }

  void Relayed(const GNSS_Message& f) {
    relayedRaw.push_back(f.raw);
    int32_t epoch = 0;
    bool more = false;
    if (f.messageType.type != GNSS_Message_Type::RTCM3 || !GNSS_RTCM3Message::MsmHeader(f.raw, epoch, more)) return;
    ++relayed[static_cast<uint32_t>(epoch / 1000)];
    order.push_back({static_cast<int>(GNSS_RTCM3Message::getbitu(f.raw, 24, 12)), epoch});
  }

  // A filter of its own for the channel, as a change of its settings makes.
  void NewFilter(GNSSMessage_Filter filter) {
    channel->filter = std::move(filter);
    Clocked(channel->filter);
    for (Vandra::LogBudget* b : Budgets()) b->clock = [this] { return now; };
  }

  PtyPair pty;
  Channel* channel = nullptr;
  int reader = -1;
  FrameSet readerFrames{[this](const GNSS_Message& m) { Relayed(m); }};
  std::vector<std::string> relayedRaw;
  std::map<uint32_t, int> relayed;  // frames per epoch
  std::vector<std::pair<int, int32_t>> order;  // message number and epoch (ms) of each frame relayed
  double now = 1000;
  // When the frame the module publishes came; by default on the board's
  // clock (BoardSecond) from its first epoch.
  double frameNow = 0;
  double board = kStart;
  std::function<double(const GNSS_Message&)> arrivalOf = [this](const GNSS_Message& m) { return BoardSecond(m); };
};

std::string Msm(uint32_t seconds) { return MsmFrame(1074, seconds * 1000); }

// The lines for the log folder about the board's frames: those of the
// channel's writes to its reader have their own budget.
int BoardLines(LogCapture& log) {
  int n = 0;
  for (const auto& l : log.Lines())
    n += l.level >= 300 && l.kind != Vandra::LineKind::Send && l.file.find("[Logger]") == std::string::npos;
  return n;
}

}  // namespace

TEST_F(HostileBoard, AlternatingEpochsAndBadFramesCostFewLinesAndEachEpochIsRelayedOnce) {
  std::string bad = NovatelFrame(140, 2438, 1000, Zeros(40));
  bad[30] ^= 1;
  const std::string undecodable = NovatelFrame(41, 2438, 1000, Zeros(50));
  const std::string badSentence = "$GPGGA,1*00\r\n";
  // t, t-5, t+1, t-4, ...: every epoch comes twice, the second time five
  // seconds late; between them logs that do not decode and broken frames.
  const int frames = 6000;
  std::string hostile;
  for (int k = 0; k < frames; ++k) {
    hostile += Msm(kStart + k / 2 - (k % 2 != 0 ? 5 : 0));
    if (k % 10 == 0) hostile += undecodable + bad + badSentence;
  }
  const uint32_t last = kStart + frames / 2;
  hostile += Msm(last);

  LogCapture log;
  Play(hostile, last);
  for (uint32_t e = kStart; e <= last; ++e) ASSERT_EQ(relayed[e], 1) << "epoch " << e;
  EXPECT_EQ(relayed.size(), last - kStart + 1);
  // Per kind of line: ten and a count within the minute; the routine line
  // of each decoded frame is the console's alone.
  EXPECT_EQ(FileLines(log, "frame not decoded, dropped"), 10);
  EXPECT_EQ(FileLines(log, "Novatel 140 CRC Error"), 10);
  EXPECT_EQ(FileLines(log, "NMEA ChecksumError $GPGGA"), 10);
  EXPECT_EQ(FileLines(log, "s behind the board's"), 10);
  EXPECT_EQ(FileLines(log, "Message lost"), 0);
  EXPECT_EQ(FileLines(log, "time:"), 0);
  EXPECT_GE(CountLines(log, "[Decode] RTCM1074.B time:"), frames);
  EXPECT_EQ(BoardLines(log), 4 * 11);

  // A minute on: the counts of the last minute come with the next lines.
  now += 60;
  const int heldUndecodable = frames / 10 - 11;
  LogCapture later;
  Play(undecodable + Msm(last + 1), last + 1);
  EXPECT_TRUE(later.Contains("[Decode] Frames not decoded, dropped: " + std::to_string(heldUndecodable) +
                             " more not logged one by one"));
  EXPECT_EQ(FileLines(later, "frame not decoded, dropped"), 1);
}

TEST_F(HostileBoard, AFrameStampedADayAheadNeitherPassesNorCostsAnEpoch) {
  std::string stream;
  for (uint32_t e = kStart; e < kStart + 5; ++e) stream += Msm(e);
  stream += Msm(kStart + 5 + 86400);
  for (uint32_t e = kStart + 5; e < kStart + 15; ++e) stream += Msm(e);
  LogCapture log;
  Play(stream, kStart + 14);
  std::vector<uint32_t> epochs, want;
  for (const auto& r : relayed) epochs.push_back(r.first);
  for (uint32_t e = kStart; e < kStart + 15; ++e) want.push_back(e);
  EXPECT_EQ(epochs, want);
  // The line names the output, what was dropped and the board's time
  // beside it (both a day and time of the GPS week), and what it cost.
  EXPECT_TRUE(log.Contains("data channel 1: RTCM1074.B time Wed 07:33:25 GPS is 86401.00 s ahead of the board's Tue "
                           "07:33:24 GPS: not passed, no epoch of the board's lost"));
}

TEST_F(HostileBoard, AnHonestBoardAtTenHertzWritesNoLinePerFrame) {
  std::string stream;
  for (int k = 0; k < 100; ++k) {
    const uint32_t ms = kStart * 1000 + 100 * static_cast<uint32_t>(k);
    stream += MsmFrame(1074, ms, 120) + MsmFrame(1084, ms % 86400000, 120) + MsmFrame(1094, ms, 120);
    // No ZDA: the module's store would set the host's clock from it.
    if (k % 10 == 0)
      stream += NMEASentence("GPGGA,123456.00,3030.0000,N,11415.0000,E,1,12,0.8,45.123,M,-20.5,M,,0042");
  }
  stream += Msm(kStart + 10);
  LogCapture log;
  Play(stream, kStart + 10);
  // Nothing for the frames, nor for the first epoch of each system.
  EXPECT_EQ(BoardLines(log), 0);
  EXPECT_GE(CountLines(log, "[Decode] RTCM1084.B time:"), 100);
  EXPECT_GE(CountLines(log, "[GNSS] $GPGGA"), 10);
}

// The board clock patterns of the filter's own table, played as fast as
// the port takes them, each to a channel filter of its own at the row's
// interval whose clocks say when the row has the frame come: each fares as
// through the filter alone (the board's epochs lost, the longest run of
// them, bad frames passed, frames relayed twice).
TEST_F(HostileBoard, BoardsWhoseClocksLieGetEachEpochRelayedOnce) {
  // After each row, a frame of a type of its own, which passes.
  const BoardFrame end{1117, kPatternTow, false, 99};
  const std::string endBytes = PatternBytes(end);
  for (const ClockCase& c : ClockCases()) {
    SCOPED_TRACE(c.what);
    GNSSMessage_Filter filter;
    std::map<std::string, PatternFrameId> ids;
    std::string bytes;
    for (const BoardFrame& f : c.frames) {
      filter.want(PatternType(f), c.interval);
      bytes += PatternBytes(f);
      ids[PatternBytes(f)] = IdOf(f);
    }
    filter.want(PatternType(end), c.interval);
    NewFilter(std::move(filter));
    arrivalOf = [&c, k = std::size_t{0}](const GNSS_Message&) mutable { return c.frames[std::min(k++, c.frames.size() - 1)].at; };
    relayedRaw.clear();
    PlayUntil(bytes + endBytes, [&] { return !relayedRaw.empty() && relayedRaw.back() == endBytes; }, "its end");
    std::vector<PatternFrameId> got;
    std::vector<uint32_t> fields;
    for (std::size_t k = 0; k + 1 < relayedRaw.size(); ++k) {
      const auto id = ids.find(relayedRaw[k]);
      ASSERT_NE(id, ids.end()) << "a frame relayed that the board did not send";
      got.push_back(id->second);
      fields.push_back(std::get<1>(id->second));
    }
    const auto figures = Measure(c.frames, got, static_cast<uint32_t>(std::lround(c.interval * 1000)));
    EXPECT_EQ(figures, c.figures) << ToString(figures);
    if (c.pass) EXPECT_EQ(fields, *c.pass);
  }
}

// The station held with SIGSTOP right after the line's first epoch, as a
// busy host, swap or a debugger holds it, while a 10 Hz board goes on in
// real time: what the board sent meanwhile waits in the port and reaches
// the channel once the station goes on, each epoch once, and the board's
// epochs after it pass too. The station runs in a child process, on the
// receive path's own stamps of when each frame came; the board and the
// channel's reader are here.
TEST_F(HostileBoard, AStationHeldWithSigstopRelaysEachEpochOnceAndGoesOn) {
  GNSSMessage_Filter filter;
  filter.want(GNSS_Message_Name::RTCM3(1074), 0.1);
  NewFilter(std::move(filter));
  arrivalOf = [](const GNSS_Message& m) { return m.arrival; };
  const pid_t station = fork();
  ASSERT_GE(station, 0);
  if (station == 0) {
    RunLoopUntil([] { return false; }, 60);
    _exit(0);
  }
  struct Reap {
    pid_t pid;
    ~Reap() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reap{station};
  const uint32_t first = kStart * 1000;
  // Reads what the channel relays until it has the epoch `k` or `seconds`
  // passed.
  auto relayedUpTo = [&](int k, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      Read();
      if (!order.empty() && order.back().second >= static_cast<int32_t>(first + 100 * k)) return true;
      pollfd p{reader, POLLIN, 0};
      poll(&p, 1, 50);
    }
    return false;
  };
  const auto start = std::chrono::steady_clock::now();
  auto send = [&](int k) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * k));
    ASSERT_TRUE(pty.Send(MsmFrame(1074, first + 100 * static_cast<uint32_t>(k))));
  };
  send(0);
  ASSERT_TRUE(relayedUpTo(0, 20)) << "the line's first epoch never reached the channel";
  ASSERT_EQ(kill(station, SIGSTOP), 0);
  for (int k = 1; k <= 30; ++k) send(k);
  ASSERT_EQ(kill(station, SIGCONT), 0);
  for (int k = 31; k <= 60; ++k) send(k);
  EXPECT_TRUE(relayedUpTo(60, 20)) << "the board's epochs after the hold never reached the channel";
  std::vector<std::pair<int, int32_t>> want;
  for (int k = 0; k <= 60; ++k) want.push_back({1074, static_cast<int32_t>(first + 100 * k)});
  EXPECT_EQ(order, want);
}
