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
      if (m == nullptr) return;
      m->arrival = frameNow = arrivalOf(*m);
      m->backlog = backlogOf(*m);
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
  // Whether it came in the first read after the station was held: as the
  // receive path says, by default.
  std::function<bool(const GNSS_Message&)> backlogOf = [](const GNSS_Message& m) { return m.backlog; };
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
  // beside it (both a day and time of the GPS week).
  EXPECT_TRUE(log.Contains("data channel 1: RTCM1074.B time Wed 07:33:25 GPS is 86401.00 s ahead of the board's Tue "
                           "07:33:24 GPS: not passed"));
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
    std::size_t k = 0;
    arrivalOf = [&c, &k](const GNSS_Message&) { return c.frames[std::min(k, c.frames.size() - 1)].at; };
    backlogOf = [&c, &k](const GNSS_Message&) { return c.frames[std::min(k++, c.frames.size() - 1)].backlog; };
    const BoardPaceFor pace(c.pace);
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

// A 10 Hz board in real time, played from here, and the station in a
// child process on the receive path's own stamps of when each frame came
// (and whether it waited in the port while the station was held). The
// channel asks for each epoch.
class RealTimeBoard : public HostileBoard {
 protected:
  void SetUp() override {
    HostileBoard::SetUp();
    GNSSMessage_Filter filter;
    filter.want(GNSS_Message_Name::RTCM3(1074), 0.1);
    NewFilter(std::move(filter));
    arrivalOf = [](const GNSS_Message& m) { return m.arrival; };
  }

  // The board's epoch `k` (a tenth of a second each from the first).
  static uint32_t Epoch(int k) { return kStart * 1000 + 100 * static_cast<uint32_t>(k); }

  // Plays epochs 0 to `last`, each when its time comes, what `link(k)`
  // says the board's link carries then (nothing: it lost the epoch), and
  // half a step later what `between(k)` gives; the station held with
  // SIGSTOP from after epoch `holdFrom` until before `holdTo`, as a busy
  // host, swap or a debugger holds it; then reads what the channel relays
  // until it has epoch `last`.
  void Play(int last, int holdFrom, int holdTo, const std::function<std::string(int)>& link,
            const std::function<std::string(int)>& between = [](int) { return std::string(); }) {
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
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k <= last; ++k) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * k));
      const std::string bytes = link(k);
      if (!bytes.empty()) ASSERT_TRUE(pty.Send(bytes));
      // The line's first epoch reaches the channel before the hold.
      if (k == 0) ASSERT_TRUE(RelayedUpTo(0, 20)) << "the line's first epoch never reached the channel";
      const std::string later = between(k);
      if (!later.empty()) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * k + 50));
        ASSERT_TRUE(pty.Send(later));
      }
      if (k == holdFrom) ASSERT_EQ(kill(station, SIGSTOP), 0);
      if (k + 1 == holdTo) ASSERT_EQ(kill(station, SIGCONT), 0);
    }
    EXPECT_TRUE(RelayedUpTo(last, 20)) << "the board's epochs after the hold never reached the channel";
  }

  // Reads what the channel relays until it has the epoch `k` or `seconds`
  // passed.
  bool RelayedUpTo(int k, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      Read();
      if (!order.empty() && order.back().second >= static_cast<int32_t>(Epoch(k))) return true;
      pollfd p{reader, POLLIN, 0};
      poll(&p, 1, 50);
    }
    return false;
  }

  // The epochs from `from` to `to` as the channel relays them.
  static std::vector<std::pair<int, int32_t>> Epochs(int from, int to) {
    std::vector<std::pair<int, int32_t>> out;
    for (int k = from; k <= to; ++k) out.push_back({1074, static_cast<int32_t>(Epoch(k))});
    return out;
  }

  // The channel relayed each epoch once and in order, and of those `sent`
  // lost at most one up to epoch `event` (a busy host: the line's clock
  // begun on a read that came late) and `after` more after it.
  void ExpectRelayedOnce(const std::vector<std::pair<int, int32_t>>& sent, int event, std::size_t after) {
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()) &&
                std::adjacent_find(order.begin(), order.end()) == order.end());
    std::vector<std::pair<int, int32_t>> missing;
    std::set_difference(sent.begin(), sent.end(), order.begin(), order.end(), std::back_inserter(missing));
    std::vector<int> before, later;
    for (const auto& e : missing) {
      const int k = (e.second - static_cast<int32_t>(Epoch(0))) / 100;
      (k <= event ? before : later).push_back(k);
    }
    EXPECT_LE(before.size(), 1u) << ::testing::PrintToString(before);
    EXPECT_LE(later.size(), after) << ::testing::PrintToString(later);
  }
};

// Held right after the line's first epoch: what the board sent meanwhile
// waits in the port and reaches the channel once the station goes on, each
// epoch once, and the board's epochs after it pass too (but one on a busy
// host, whose line began on a read that came late).
TEST_F(RealTimeBoard, AStationHeldWithSigstopRelaysEachEpochOnceAndGoesOn) {
  Play(60, 0, 31, [](int k) { return MsmFrame(1074, Epoch(k)); });
  ExpectRelayedOnce(Epochs(0, 60), 60, 0);
}

// Held 3 s on a link that loses part of what the board sends meanwhile:
// the oldest 2 s of it (a buffer that keeps the newest), or the newest 2 s
// (one that keeps the oldest). What reached the port passes, each epoch
// once and in order, but for at most one (and one before the hold on a
// busy host); and a frame timed to the board's
// present, first in the read after the hold, never does nor costs the
// queue behind it.
TEST_F(RealTimeBoard, AStationHeldOnALinkThatLosesBytesLosesOnlyThose) {
  struct Case {
    const char* what;
    int lostFrom, lostTo;  // the epochs the link lost
  };
  const std::string present = MsmFrame(1074, Epoch(40), 40);
  for (const Case& c : {Case{"the link kept the newest second", 11, 30}, Case{"the link kept the oldest second", 21, 40}}) {
    SCOPED_TRACE(c.what);
    order.clear();
    relayedRaw.clear();
    Play(60, 10, 41, [&](int k) {
      if (k >= c.lostFrom && k <= c.lostTo) return std::string();
      return k == 31 ? present + MsmFrame(1074, Epoch(k)) : MsmFrame(1074, Epoch(k));
    });
    std::vector<std::pair<int, int32_t>> sent = Epochs(0, c.lostFrom - 1);
    for (const auto& e : Epochs(c.lostTo + 1, 60)) sent.push_back(e);
    ExpectRelayedOnce(sent, 10, 1);
    EXPECT_EQ(std::find(relayedRaw.begin(), relayedRaw.end(), present), relayedRaw.end())
        << "the frame of another clock passed";
  }
}

// The board's next 30 s in one write half a step after one of its epochs,
// beside a 10 Hz board: none of them passes, and every epoch of the board
// does, once (but one before the burst on a busy host).
TEST_F(RealTimeBoard, TheNextSecondsInOneWritePassNoneOfThem) {
  std::string burst;
  for (int k = 21; k <= 320; ++k) burst += MsmFrame(1074, Epoch(k), 40);
  Play(60, -1, -1, [](int k) { return MsmFrame(1074, Epoch(k)); }, [&](int k) { return k == 20 ? burst : std::string(); });
  ExpectRelayedOnce(Epochs(0, 60), 19, 0);
  for (int k = 21; k <= 60; ++k)
    EXPECT_EQ(std::count(relayedRaw.begin(), relayedRaw.end(), MsmFrame(1074, Epoch(k))), 1) << "epoch " << k;
}
