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

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "GNSSFrames.h"
#include "GNSS_Filter_Preset.h"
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
  }

  std::vector<Vandra::LogBudget*> Budgets() {
    GNSS_FrameDispatch::FaultLog& faults = module.FrameFaults();
    return {&module.undecodedLog, &faults.nmeaChecksum, &faults.novatelCrc,  &faults.cmrChecksum,
            &faults.cmrTrailer,   &channel->filter.lostLog, &channel->filter.timesLog};
  }

  // Plays `bytes` as the board and runs the loop until the channel's reader
  // has the MSM frame of epoch `last` (seconds of the week).
  void Play(const std::string& bytes, uint32_t last) {
    std::atomic<bool> sent{false};
    std::thread board([&] {
      pty.Send(bytes);
      sent = true;
    });
    const bool arrived = RunLoopUntil([&] {
      Read();
      return relayed.count(last) != 0;
    }, 60);
    RunLoopUntil([&] { return sent.load(); }, 60);  // whatever became of it, the board is done
    board.join();
    ASSERT_TRUE(arrived) << "epoch " << last << " never reached the channel's reader";
  }

  // Counts the MSM frames the reader got, per epoch.
  void Read() {
    received += ReadAll(reader);
    std::size_t whole = 0;
    for (GNSS_RTCM3Message& f : FrameAll<GNSS_RTCM3Message>(received)) {
      ++relayed[static_cast<uint32_t>(GNSS_RTCM1074Message(f).EpochTime / 1000)];
      whole += f.raw.size();
    }
    // The channel sends whole frames: a cut one at the end waits for its rest.
    received.erase(0, whole);
  }

  PtyPair pty;
  Channel* channel = nullptr;
  int reader = -1;
  std::string received;
  std::map<uint32_t, int> relayed;  // frames per epoch
  double now = 1000;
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
  EXPECT_EQ(FileLines(log, "passed already: not passed again"), 10);
  EXPECT_EQ(FileLines(log, "Message lost"), 1);  // the first epoch, after none
  EXPECT_EQ(FileLines(log, "time:"), 0);
  EXPECT_GE(CountLines(log, "[Decode] RTCM1074.B time:"), frames);
  EXPECT_EQ(BoardLines(log), 4 * 11 + 1);

  // A minute on: the counts of the last minute come with the next lines.
  now += 60;
  const int heldUndecodable = frames / 10 - 11;
  LogCapture later;
  Play(undecodable + Msm(last + 1), last + 1);
  EXPECT_TRUE(later.Contains("[Decode] Frames not decoded, dropped: " + std::to_string(heldUndecodable) +
                             " more not logged one by one"));
  EXPECT_EQ(FileLines(later, "frame not decoded, dropped"), 1);
}

TEST_F(HostileBoard, TheBoardsTimesAreFollowedAgainAfterAFrameStampedADayAhead) {
  std::string stream;
  for (uint32_t e = kStart; e < kStart + 5; ++e) stream += Msm(e);
  stream += Msm(kStart + 5 + 86400);
  for (uint32_t e = kStart + 5; e < kStart + 15; ++e) stream += Msm(e);
  LogCapture log;
  Play(stream, kStart + 14);
  std::vector<uint32_t> epochs;
  for (const auto& r : relayed) epochs.push_back(r.first);
  // The two epochs that showed the stray time was far ahead are lost.
  std::vector<uint32_t> want;
  for (uint32_t e = kStart; e < kStart + 15; ++e)
    if (e != kStart + 5 && e != kStart + 6) want.push_back(e);
  want.push_back(kStart + 5 + 86400);
  EXPECT_EQ(epochs, want);
  EXPECT_TRUE(log.Contains("RTCM1074.B times followed again from " + std::to_string(kStart + 7) + ".00"));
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
  // The channel's first epoch of each system after none, and nothing for
  // the frames.
  EXPECT_EQ(BoardLines(log), 3);
  EXPECT_EQ(FileLines(log, " Message lost ") - FileLines(log, " 0.00 1.00\n"), 0);
  EXPECT_GE(CountLines(log, "[Decode] RTCM1084.B time:"), 100);
  EXPECT_GE(CountLines(log, "[GNSS] $GPGGA"), 10);
}
