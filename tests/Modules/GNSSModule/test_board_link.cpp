// The board link's state machine with the test playing the board on a pty:
// the tick is long, so the link moves only when the test ticks it or the
// board answers.

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "GNSSFrames.h"
#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "LogCapture.h"
#include "LogCount.h"
#include "PtyPair.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_IO.h"

using namespace Vandra_Module;
using namespace station_test;
using Link = GNSS_Module::GNSSIO;

namespace {

const std::string kCompass = "interfacemode COM2 compass compass on\r\n";
const std::string kAuto = "interfacemode COM2 auto auto on\r\n";
const std::string kVersionRequest = "log COM2 version\r\n";
const std::string kAccepted = "OK!\r\nCommand accepted!\r\n";
const std::string kVersionReply =
    "<VERSION COM2 0 55.0 FINESTEERING 2300 1.000 00000000 0000 1\r\n<     1\r\n"
    "<     GNSSCARD \"M\" \"H\" \"WQPH90817263\" \"3.2.13.2020-05-06\" \"x\"\r\nOK!\r\n";

// Lines without their line ends; blank lines dropped.
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> out;
  std::string line;
  for (char c : bytes) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

bool RunUntil(const std::function<bool()>& done, double seconds = 5.0) {
  return Vandra::AsyncStream::RunUntil(done, seconds);
}

class BoardLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    module.LinkTickSeconds = 1000;  // the link moves when the test says so
    // As the start-up wiring does before opening the link.
    module.OwnFilter.want(GNSS_Message_Type(GNSS_Message_Type::Novatel, 174, "psrdop", GNSS_Message_Type::ABBinary),
                          1.0);
    module.Init_Uart(pty.port, 2, 921600);
    link = module.gnssIO;
    ASSERT_NE(link, nullptr);
    module.RawPublisher.Subscribe([this](const std::string& chunk) { received += chunk.size(); });
    // The first tick comes at once.
    Vandra::AsyncStream::IO::Get_Golbal_Epoll()->RunOnce(200);
    started = Written();
  }

  // Everything the link wrote since the last call: what arrives within
  // 50 ms, and then for as long as more follows within 10 ms.
  std::string Written() {
    std::string out;
    char buffer[4096];
    for (;;) {
      pollfd p{pty.board, POLLIN, 0};
      if (poll(&p, 1, out.empty() ? 50 : 10) <= 0) return out;
      const ssize_t n = ::read(pty.board, buffer, sizeof buffer);
      if (n <= 0) return out;
      out.append(buffer, static_cast<size_t>(n));
    }
  }

  void Tick() { link->TimerExpireEvent(1); }

  // The link in `state`, owing the board no answer, late or not, and with
  // the board not away.
  void Enter(Link::RecvPortStat state, std::vector<std::string> queue = {}, std::string pending = "") {
    link->recvPortStat = state;
    link->tickCount = 0;
    link->commandQueue.assign(queue.begin(), queue.end());
    link->pendingData = pending;
    link->repliesOwed = 0;
    link->versionOwed = false;
    link->repliesGivenUp = 0;
    link->versionsGivenUp = 0;
    link->probesUnanswered = 0;
    link->away = Link::Away::No;
  }

  // The next `count` bytes the link wrote; fewer when nothing more comes
  // within 2 s.
  std::string Take(std::size_t count) {
    std::string out;
    char buffer[4096];
    while (out.size() < count) {
      pollfd p{pty.board, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) return out;
      const ssize_t n = ::read(pty.board, buffer, std::min(sizeof buffer, count - out.size()));
      if (n <= 0) return out;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

  // The board sends `bytes` from a thread of its own (the pty holds less
  // than a flood) while the loop runs, until the link has received them all.
  bool Flood(const std::string& bytes) {
    const std::size_t until = received + bytes.size();
    std::thread board([this, &bytes] { pty.Send(bytes); });
    const bool all = RunUntil([&] { return received == until; }, 30.0);
    board.join();
    return all;
  }

  PtyPair pty;
  TempConfigFile config;
  GNSS_Module module;
  Link* link = nullptr;
  std::string started;
  std::size_t received = 0;  // bytes the link received from the board
};

}  // namespace

TEST_F(BoardLink, ProbesEveryRateThenEveryTickUntilTheBoardAnswers) {
  std::vector<std::string> want;
  for (int rate = 0; rate < 4; ++rate) {
    want.push_back("interfacemode COM2 compass compass on");
    want.push_back("com COM2 921600");
  }
  const std::vector<std::string> probe = {"unlogall COM2", "log COM2 version", "interfacemode COM2 compass compass on"};
  want.insert(want.end(), probe.begin(), probe.end());
  EXPECT_EQ(Lines(started), want);
  EXPECT_EQ(link->GetRecvPortStat(), Link::PortInit);
  for (int i = 0; i < 3; ++i) {
    Tick();
    EXPECT_EQ(Lines(Written()), probe) << "tick " << i;
  }

  // While probing, only the reply framers see the board's bytes.
  int published = 0;
  module.MessagePublisher.Subscribe([&published](GNSS_Message*) { ++published; });
  ASSERT_TRUE(pty.Send(NMEASentence("GPGGA,123456.00,3030.0,N,11415.0,E,1,10,0.8,20.0,M,-10.0,M,,") +
                       NovatelFrame(47, 2300, 1000, std::string(72, '\0')) + RTCM3Frame(RTCM3Payload(1005, 19))));
  ASSERT_TRUE(pty.Send(kVersionReply));
  ASSERT_TRUE(RunUntil([&] { return link->GetRecvPortStat() == Link::PortCommand; }));
  EXPECT_EQ(published, 0);
  EXPECT_EQ(module.VersionLabel, "Q081:3.2.13.2020");
  EXPECT_TRUE(module.GNSS_Init_Done);
  // The settings' 11 start-up commands, then the module's own 18 logs, each once.
  EXPECT_EQ(link->commandQueue.size(), 11u + 18u);

  // Now the data framers see bytes too; a second VERSION reply changes only the label.
  ASSERT_TRUE(pty.Send(NMEASentence("GPGGA,123457.00,3030.0,N,11415.0,E,1,10,0.8,20.0,M,-10.0,M,,")));
  ASSERT_TRUE(RunUntil([&] { return published == 1; }));
  std::string second = kVersionReply;
  second.replace(second.find("WQPH90817263"), 12, "WQPH11122233");
  ASSERT_TRUE(pty.Send(second));
  ASSERT_TRUE(RunUntil([&] { return module.VersionLabel == "Q112:3.2.13.2020"; }));
  EXPECT_EQ(link->commandQueue.size(), 11u + 18u);
  EXPECT_EQ(link->GetRecvPortStat(), Link::PortCommand);
}

TEST_F(BoardLink, OneTickByState) {
  struct Case {
    const char* what;
    Link::RecvPortStat from;
    std::vector<std::string> queue;
    std::string pending;
    std::string written;
    Link::RecvPortStat to;
    size_t queueLeft;
    std::string pendingLeft;
  };
  const Case cases[] = {
      {"a command in data mode switches first", Link::PortData, {"a\r\n"}, "", kCompass, Link::PortUnknown, 1, ""},
      {"one command per tick", Link::PortCommand, {"a\r\n", "b\r\n", "c\r\n"}, "", "a\r\n", Link::PortCommand, 2, ""},
      {"commands before corrections", Link::PortCommand, {"a\r\n"}, "rtcm", "a\r\n", Link::PortCommand, 0, "rtcm"},
      {"corrections in command mode switch first", Link::PortCommand, {}, "rtcm", kAuto, Link::PortUnknown, 0, "rtcm"},
      {"corrections in data mode", Link::PortData, {}, "rtcm", "rtcm", Link::PortData, 0, ""},
      {"both in data mode", Link::PortData, {"a\r\n"}, "rtcm", kCompass, Link::PortUnknown, 1, "rtcm"},
      {"nothing to do", Link::PortCommand, {}, "", "", Link::PortCommand, 0, ""},
      {"waiting for the board", Link::PortUnknown, {"a\r\n"}, "rtcm", kVersionRequest, Link::PortUnknown, 1, "rtcm"},
      {"handed to the firmware upload", Link::PortUpgrade, {"a\r\n"}, "rtcm", "", Link::PortUpgrade, 1, "rtcm"},
  };
  for (const Case& c : cases) {
    Enter(c.from, c.queue, c.pending);
    Tick();
    EXPECT_EQ(Written(), c.written) << c.what;
    EXPECT_EQ(link->GetRecvPortStat(), c.to) << c.what;
    EXPECT_EQ(link->commandQueue.size(), c.queueLeft) << c.what;
    EXPECT_EQ(link->pendingData, c.pendingLeft) << c.what;
  }
}

TEST_F(BoardLink, ABoardSilentAfterASwitchIsTakenToBeInDataModeAfter31Ticks) {
  LogCapture log;
  Enter(Link::PortUnknown);
  std::vector<int> requests;
  for (int tick = 0; tick < 31; ++tick) {
    EXPECT_EQ(link->GetRecvPortStat(), Link::PortUnknown) << tick;
    Tick();
    if (Written() == kVersionRequest) requests.push_back(tick);
  }
  EXPECT_EQ(requests, (std::vector<int>{0, 5, 10, 15, 20, 25, 30}));
  EXPECT_EQ(link->GetRecvPortStat(), Link::PortData);
  for (int tick = 0; tick <= 30; ++tick)
    EXPECT_EQ(CountLines(log, "串口状态 == 未知 Time:" + std::to_string(tick) + "\n"), 1) << tick;

  // A VERSION reply to its request instead moves the waiting link to
  // command mode.
  Enter(Link::PortUnknown);
  Tick();
  ASSERT_EQ(Written(), kVersionRequest);
  ASSERT_TRUE(pty.Send(kVersionReply));
  ASSERT_TRUE(RunUntil([&] { return link->GetRecvPortStat() == Link::PortCommand; }));
}

TEST_F(BoardLink, SwitchRequests) {
  struct Case {
    const char* what;
    Link::RecvPortStat from;
    Link::RecvPortStat wanted;
    std::string written;
    Link::RecvPortStat to;
  };
  const Case cases[] = {
      {"to data while waiting", Link::PortUnknown, Link::PortData, "", Link::PortUnknown},
      {"to command while waiting", Link::PortUnknown, Link::PortCommand, "", Link::PortUnknown},
      {"already there", Link::PortCommand, Link::PortCommand, "", Link::PortCommand},
      {"to data", Link::PortCommand, Link::PortData, kAuto, Link::PortUnknown},
      {"to command", Link::PortData, Link::PortCommand, kCompass, Link::PortUnknown},
      {"to the firmware upload", Link::PortData, Link::PortUpgrade, kCompass, Link::PortUpgrade},
      {"out of the firmware upload", Link::PortUpgrade, Link::PortData, "", Link::PortUpgrade},
  };
  for (const Case& c : cases) {
    Enter(c.from);
    link->SetRecvPortStat(c.wanted);
    EXPECT_EQ(Written(), c.written) << c.what;
    EXPECT_EQ(link->GetRecvPortStat(), c.to) << c.what;
  }
}

TEST_F(BoardLink, AReplyBringsTheNextCommandAtOnce) {
  for (const std::string& reply : {kAccepted, std::string("Error! Invalid key word!\r\n\r\n")}) {
    Enter(Link::PortCommand, {"a\r\n", "b\r\n", "c\r\n"});
    Tick();
    ASSERT_EQ(Written(), "a\r\n");
    std::string seen;
    for (const char* next : {"b\r\n", "c\r\n"}) {
      ASSERT_TRUE(pty.Send(reply));
      ASSERT_TRUE(RunUntil([&] {
        seen += Written();
        return seen.find(next) != std::string::npos;
      }, 2.0)) << "no tick after " << Vandra::Utilities_String::ToReadableString(reply);
    }
    EXPECT_EQ(seen, "b\r\nc\r\n");
  }
}

TEST_F(BoardLink, CorrectionsGoOutInDataModeAndPileUpBoundedElsewhere) {
  Enter(Link::PortData);
  module.SendData("now");
  EXPECT_EQ(Written(), "now");

  // Ten 30-byte RTCM 3 frames against a bound of 100 bytes while the link
  // waits for the board: the three newest whole frames stay.
  LogCapture log;
  Enter(Link::PortUnknown);
  link->pendingLimit = 100;
  std::string frames;
  for (int i = 0; i < 10; ++i) {
    std::string payload = RTCM3Payload(1005, 24);
    payload[5] = static_cast<char>(i);
    frames += RTCM3Frame(payload);
  }
  ASSERT_EQ(frames.size(), 300u);
  for (size_t at = 0; at < frames.size(); at += 45) module.SendData(frames.substr(at, 45));
  EXPECT_EQ(link->pendingData, frames.substr(210));
  EXPECT_TRUE(log.Contains("dropping the oldest"));
  link->recvPortStat = Link::PortData;
  Tick();
  EXPECT_EQ(Written(), frames.substr(210));
  EXPECT_TRUE(log.Contains("210 bytes of corrections were dropped"));

  // Without frames to cut at, the newest bytes up to the bound stay.
  Enter(Link::PortUnknown);
  module.SendData(std::string(70, 'a') + std::string(80, 'b'));
  EXPECT_EQ(link->pendingData, std::string(20, 'a') + std::string(80, 'b'));
}

TEST_F(BoardLink, AChunkAbove99999BytesIsDroppedWhole) {
  Enter(Link::PortCommand);
  std::vector<size_t> raw;
  int messages = 0;
  module.RawPublisher.Subscribe([&raw](const std::string& chunk) { raw.push_back(chunk.size()); });
  module.MessagePublisher.Subscribe([&messages](GNSS_Message*) { ++messages; });
  const std::string sentence = NMEASentence("GPGGA,123456.00,3030.0,N,11415.0,E,1,10,0.8,20.0,M,-10.0,M,,");
  for (size_t size : {size_t{99999}, size_t{100000}}) {
    std::string chunk = std::string(size - sentence.size(), 'x') + sentence;
    link->RecvEvent(chunk);
    EXPECT_TRUE(chunk.empty());
  }
  EXPECT_EQ(raw, (std::vector<size_t>{99999, 0}));
  EXPECT_EQ(messages, 1);
}

TEST_F(BoardLink, CommandTextsReachTheBoardAsGiven) {
  LogCapture log;
  Enter(Link::PortCommand);
  module.SendCommand("log %d %s");
  module.SendCommand("log %s %s ontime %.2f", "COM2", "GPGGA", 0.5);
  module.SendCommand("fix none\r\n");
  module.SendCommand("fix none\r\nfreset");
  module.SendCommand(std::string("set antennaheight 1\0", 20));
  module.SendCommand("baseantennamodel LEIAR20\t20160201 0 0");
  EXPECT_EQ(std::vector<std::string>(link->commandQueue.begin(), link->commandQueue.end()),
            (std::vector<std::string>{"log %d %s\r\n", "log COM2 GPGGA ontime 0.50\r\n", "fix none\r\n"}));
  EXPECT_EQ(CountLines(log, "Board command refused"), 3);
  Tick();
  EXPECT_EQ(Written(), "log %d %s\r\n");
}

TEST_F(BoardLink, OtherThreadsQueueCommandsAndTakeThePortOver) {
  Enter(Link::PortCommand);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t, &go] {
      while (!go) std::this_thread::yield();
      for (int n = 0; n < 50; ++n) module.SendCommand("thread " + std::to_string(t) + " line " + std::to_string(n));
    });
  }
  go = true;
  std::string written;
  for (int ticks = 0; ticks < 400 && (written.size() < 10 || !link->commandQueue.empty()); ++ticks) {
    Tick();
    if (ticks % 20 == 0) written += Written();
  }
  for (auto& t : threads) t.join();
  while (!link->commandQueue.empty()) Tick();
  written += Written();
  const std::vector<std::string> lines = Lines(written);
  EXPECT_EQ(lines.size(), 200u);
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), 200u);
  for (const std::string& l : lines) EXPECT_EQ(l.rfind("thread ", 0), 0u) << l;

  // The firmware upload takes the port from its own thread: the mode
  // command is on the wire when the call returns, and the link goes quiet.
  link->commandQueue.push_back("later\r\n");
  std::atomic<bool> handedOver{false};
  std::thread upload([this, &handedOver] {
    link->SetRecvPortStat(Link::PortUpgrade);
    handedOver = true;
  });
  ASSERT_TRUE(RunUntil([&] { return handedOver.load(); }));
  upload.join();
  EXPECT_EQ(Written(), kCompass);
  Tick();
  EXPECT_EQ(Written(), "");
  EXPECT_EQ(link->GetRecvPortStat(), Link::PortUpgrade);
}

TEST_F(BoardLink, PeersLinesWaitBehindTheStationsOwnInTurnsBoundedAndMostlyUnlogged) {
  double now = 1000;
  module.peerLog.clock = [&] { return now; };
  LogCapture log;
  Enter(Link::PortCommand);
  // One address may have 64 lines waiting: the rest are refused before
  // anything is kept. A peer of another network still gets in.
  int passed = 0;
  for (int n = 0; n < 100; ++n) passed += module.SendPeerCommand("10.0.0.1", "a " + std::to_string(n), "TCPTransmission-1");
  EXPECT_EQ(passed, 64);
  for (int n = 0; n < 3; ++n) passed += module.SendPeerCommand("10.0.1.1", "b " + std::to_string(n), "TCPTransmission-2");
  EXPECT_EQ(passed, 67);
  EXPECT_EQ(link->PeerLinesWaiting(), 67u);
  module.SendCommand("ECUTOFF 7");
  module.SendCommand("fix none");

  // The station's commands go first, then the peers' in turns, each
  // peer's in the order typed.
  std::string written;
  for (int ticks = 0; ticks < 14; ++ticks) {
    Tick();
    written += Written();
  }
  EXPECT_EQ(Lines(written), (std::vector<std::string>{"ECUTOFF 7", "fix none", "a 0", "b 0", "a 1", "b 1", "a 2",
                                                     "b 2", "a 3", "a 4", "a 5", "a 6", "a 7", "a 8"}));

  // A line queued while peers' lines wait is the next one written.
  module.SendCommand("ECUTOFF 9");
  Tick();
  EXPECT_EQ(Written(), "ECUTOFF 9\r\n");

  // Ten peer lines a minute are logged one by one (taken, written, the
  // board's reply); the others only count, in one line.
  EXPECT_EQ(CountLines(log, "Command from peer to the board: "), 10);
  EXPECT_TRUE(log.Contains("[TCPTransmission-1] Command from peer to the board: a 9\n"));
  EXPECT_TRUE(log.Contains("Send to GNSSModlue: a 8"));
  EXPECT_FALSE(log.Contains("Send to GNSSModlue: b 0"));
  EXPECT_EQ(CountLines(log, "lines of data-channel peers not logged one by one"), 1);
  EXPECT_TRUE(log.Contains("93 lines of data-channel peers not logged one by one; 36 of them refused and 0 given up "
                           "for other peers' lines, beyond 256 waiting for the board (128 from one network, 64 from "
                           "one address)"));
  Tick();
  EXPECT_EQ(Written(), "a 9\r\n");
  Tick();  // a peer line written without a log line: its reply goes unlogged too
  EXPECT_EQ(Written(), "a 10\r\n");
  ASSERT_TRUE(pty.Send(kAccepted));
  ASSERT_TRUE(RunUntil([&] { return Written() == "a 11\r\n"; }, 2.0));
  EXPECT_EQ(CountLines(log, "Recv Respond"), 0);

  // A minute on, the next summary counts what came since.
  for (int n = 0; n < 3; ++n) module.SendPeerCommand("10.0.1.1", "c", "TCPTransmission-2");
  Tick();
  EXPECT_EQ(CountLines(log, "lines of data-channel peers not logged one by one"), 1);
  now += 60;
  Tick();
  EXPECT_TRUE(log.Contains("3 lines of data-channel peers not logged one by one; 0 of them refused"));
}

// A board that repeats its reply (a firmware fault) answers nothing the
// station sent beyond the lines it was written: it must not restart the
// probe, settle a mode switch, bring the next tick or pass for a board
// that streams, and the replies beyond the answers cost ten lines a minute
// and one line with their count.
TEST_F(BoardLink, RepliesThatAnswerNoCommandMoveNothingAndAreLoggedWithinABudget) {
  double now = 1000;
  module.replyLog.clock = [&] { return now; };
  std::string flood;
  for (int n = 0; n < 3000; ++n) flood += kAccepted;
  struct Case {
    const char* what;
    Link::RecvPortStat state;
    Link::RecvPortStat awaited;
    std::string pending;
    int answered;  // replies the link owes when the flood starts
  };
  const Case cases[] = {
      // The probe's two command lines are answered; a probe again at each
      // answer was what a repeating board made of the link.
      {"probing", Link::PortInit, Link::PortUnknown, "", 2},
      {"waiting for the switch to data mode", Link::PortUnknown, Link::PortData, "rtcm", 0},
      {"in command mode with nothing to send", Link::PortCommand, Link::PortUnknown, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    Enter(c.state, {}, c.pending);
    link->awaitedMode = c.awaited;
    if (c.answered != 0) {
      Tick();
      ASSERT_EQ(Lines(Written()).size(), 3u);
    }
    link->silentTicks = 5;
    ASSERT_TRUE(Flood(flood));
    EXPECT_EQ(Written(), "");
    EXPECT_EQ(link->GetRecvPortStat(), c.state);
    EXPECT_EQ(link->silentTicks, c.answered != 0 ? 0 : 5);  // a board that lost its logs is still found out
    EXPECT_EQ(CountLines(log, "Recv Respond: OK!..Command accepted!..\n"), c.answered);
    EXPECT_EQ(CountLines(log, "Recv Respond: OK!..Command accepted!.., answering no command"), 10);
    EXPECT_EQ(FileLines(log), c.answered + 10 + (c.answered != 0 ? 4 : 0));  // the probe's own lines
    Tick();
    Written();
    EXPECT_TRUE(log.Contains(std::to_string(3000 - c.answered - 10) +
                             " replies of the board that answered no command were not logged one by one"));
    now += 60;
  }
}

// A VERSION reply moves the link only as the answer to its version
// request: one the board sends unasked ends no wait for a mode switch and
// sets nothing up, while the answer to the probe of a board back from a
// reset sets it up again, once.
TEST_F(BoardLink, OnlyTheAnswerToAVersionRequestBringsTheBoardUp) {
  module.replyLog.clock = [] { return 1000.0; };
  LogCapture log;
  std::string versions;
  for (int n = 0; n < 100; ++n) versions += kVersionReply;
  Enter(Link::PortUnknown, {}, "rtcm");
  link->awaitedMode = Link::PortData;
  ASSERT_TRUE(Flood(versions));
  EXPECT_EQ(link->GetRecvPortStat(), Link::PortUnknown);
  EXPECT_FALSE(module.GNSS_Init_Done);
  EXPECT_EQ(CountLines(log, "VERSION reply answering no version request: Q081:3.2.13.2020\n"), 10);
  Tick();
  ASSERT_EQ(Written(), kVersionRequest);
  ASSERT_TRUE(Flood(versions));
  EXPECT_EQ(link->GetRecvPortStat(), Link::PortCommand);
  EXPECT_EQ(link->commandQueue.size(), 18u);  // the module's own logs, once

  // Taken for reset: only the probe's answer sets the board up again.
  link->commandQueue.clear();
  module.BoardSilent();
  ASSERT_TRUE(Flood(versions));
  EXPECT_EQ(link->GetRecvPortStat(), Link::PortInit);
  EXPECT_TRUE(link->commandQueue.empty());
  Tick();
  ASSERT_EQ(Lines(Written()).size(), 3u);
  ASSERT_TRUE(Flood(versions));
  EXPECT_EQ(link->GetRecvPortStat(), Link::PortCommand);
  EXPECT_EQ(link->commandQueue.size(), 11u + 18u);
}

// A port that loops the station's lines back (a wiring fault) is a silent
// board to the link: the probe once a tick, then one command a tick.
TEST_F(BoardLink, LinesLoopedBackAreNoAnswers) {
  std::mutex lock;
  std::string echoed;
  std::atomic<bool> stop{false};
  std::thread loop([&] {
    char buffer[4096];
    while (!stop) {
      pollfd p{pty.board, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(pty.board, buffer, sizeof buffer);
      if (n <= 0) return;
      {
        std::lock_guard<std::mutex> guard(lock);
        echoed.append(buffer, static_cast<size_t>(n));
      }
      pty.Send(std::string(buffer, static_cast<size_t>(n)));
    }
  });
  auto echoedNow = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return echoed;
  };
  std::string expected;
  // One tick, then the loop until its lines came back and were read.
  auto tick = [&](const std::string& lines) {
    Tick();
    expected += lines;
    return RunUntil([&] { return echoedNow().size() >= expected.size() && received == echoedNow().size(); });
  };
  const std::string probe = "unlogall COM2\r\n" + kVersionRequest + kCompass;
  Enter(Link::PortInit);
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(tick(probe)) << n;
  Enter(Link::PortCommand, {"a\r\n", "b\r\n", "c\r\n"});
  for (const char* line : {"a\r\n", "b\r\n", "c\r\n"}) ASSERT_TRUE(tick(line)) << line;
  stop = true;
  loop.join();
  EXPECT_EQ(echoed, expected);
  EXPECT_EQ(link->GetRecvPortStat(), Link::PortCommand);
}

// A board silent for ten minutes, probed every second, its port opened
// again every 31 unanswered probes: its probes cost a line when it falls
// silent, a count at most once a minute and a line when it answers again,
// on the budget's clock; the late answers to the probes it had queued up
// are no warnings and set nothing up twice.
TEST_F(BoardLink, ASilentBoardsProbesAreLoggedWithinABudget) {
  double now = 1000;
  module.awayLog.clock = [&] { return now; };
  module.replyLog.clock = [&] { return now; };
  LogCapture log;
  Enter(Link::PortInit);
  const std::string probe = "unlogall COM2\r\n" + kVersionRequest + kCompass;
  std::string reopened;  // the rate announcements of a port opened again
  for (int rate = 0; rate < 4; ++rate) reopened += "\r\n" + kCompass + "com COM2 921600\r\n";
  std::vector<double> counted;  // when each count line came
  std::size_t lines = 0;
  for (int second = 0; second < 600; ++second, now += 1) {
    Tick();
    // Every probe goes out, logged or not.
    const std::string want = (second > 0 && second % 31 == 0 ? reopened : "") + probe;
    ASSERT_EQ(Take(want.size()), want) << "second " << second;
    const std::size_t n = log.Lines().size();
    if (n != lines && log.Lines().back().file.find("Board still away") != std::string::npos) counted.push_back(now);
    lines = n;
  }
  // The first probe as at any start, the line of the second, nine counts.
  EXPECT_EQ(CountLines(log, "串口状态 == 初始化"), 1);
  EXPECT_EQ(CountLines(log, "Send to GNSSModlue: "), 3);
  EXPECT_EQ(CountLines(log, "No answer from the board to its probe"), 1);
  EXPECT_EQ(CountLines(log, "Board still away after "), 9);
  EXPECT_EQ(FileLines(log), 4 + 1 + 9);
  ASSERT_EQ(counted.size(), 9u);
  for (std::size_t i = 1; i < counted.size(); ++i) EXPECT_GE(counted[i] - counted[i - 1], 60) << i;
  EXPECT_TRUE(log.Contains("Board still away after 60 s: 61 probes unanswered and 1 attempts to open its port since "
                           "the last count"));
  EXPECT_TRUE(log.Contains("Board still away after 540 s: 60 probes unanswered"));

  // It comes back with the last three probes still in its port: the
  // first answer brings the link up once, the late ones move nothing.
  std::string backlog;
  for (int n = 0; n < 3; ++n) backlog += kAccepted + kVersionReply + kAccepted;
  ASSERT_TRUE(pty.Send(backlog));
  ASSERT_TRUE(RunUntil([&] { return link->versionsGivenUp == 597 && link->GetRecvPortStat() == Link::PortCommand; }));
  EXPECT_EQ(CountLines(log, "The board answers again after 599 s and 599 probes"), 1);
  EXPECT_TRUE(module.GNSS_Init_Done);
  EXPECT_EQ(CountLines(log, "answering no"), 0);
  Tick();
  EXPECT_EQ(CountLines(log, "not logged one by one"), 0);
  EXPECT_TRUE(log.Warnings().empty()) << log.Warnings().front();
  EXPECT_EQ(CountLines(log, "Board still away"), 9);
}

// A board held while its port still takes the probes (nobody reads them)
// answers the pile at once when it goes on. Those late answers must not
// pull the set-up out in a burst: the link gives them a tick to come, then
// writes one line per answer again.
TEST_F(BoardLink, ABoardBackWithAPileOfProbesIsSetUpALineAnAnswer) {
  Enter(Link::PortInit, {"a\r\n", "b\r\n"});
  const int probes = 5;
  for (int n = 0; n < probes; ++n) Tick();
  std::string pile;
  for (int n = 0; n < probes; ++n) pile += kAccepted + kVersionReply + kAccepted;
  ASSERT_TRUE(pty.Send(pile));
  ASSERT_TRUE(RunUntil([&] {
    return link->GetRecvPortStat() == Link::PortCommand && link->versionsGivenUp == 0 && link->repliesGivenUp == 0;
  }));
  ASSERT_EQ(link->commandQueue.size(), 2u + 18u);
  Written();  // the probes
  RunUntil([] { return false; }, 0.2);
  EXPECT_EQ(Written(), "");  // none of the late answers brought a line
  Tick();
  EXPECT_EQ(Written(), "a\r\n");
  ASSERT_TRUE(pty.Send(kAccepted));
  std::string next;
  ASSERT_TRUE(RunUntil([&] {
    next += Written();
    return !next.empty();
  }));
  EXPECT_EQ(next, "b\r\n");
}

// A device replaced under the same name while the link holds the old one
// open (its other end never hangs up): the probes go unanswered, and once
// they have for as long as the link ever waits for an answer (31 ticks of a
// second), the port is let go of and opened again by its name, where the
// new board is probed as at a start.
TEST(BoardLinkPort, ADeviceReplacedUnderItsNameIsFoundOnceItsProbesGoUnanswered) {
  TempDir dir("board-port");
  const std::string path = dir.file("ttyS3");
  PtyPair old, replacement;
  ASSERT_TRUE(old.ok() && replacement.ok());
  ASSERT_EQ(::symlink(old.port.c_str(), path.c_str()), 0);
  TempConfigFile config;
  LogCapture log;
  GNSS_Module module;
  module.LinkTickSeconds = 1000;  // ticks when the test says
  module.Init_Uart(path, 2, 921600);
  Link* link = module.gnssIO;
  auto drain = [](const PtyPair& pty) {
    std::string out;
    char buffer[4096];
    for (pollfd p{pty.board, POLLIN, 0}; poll(&p, 1, 50) > 0 && (p.revents & POLLIN) != 0;) {
      const ssize_t n = ::read(pty.board, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  };
  Vandra::AsyncStream::IO::Get_Golbal_Epoll()->RunOnce(200);  // the first probe
  const std::string probe = "unlogall COM2\r\n" + kVersionRequest + kCompass;
  for (int n = 1; n < 31; ++n) {
    drain(old);
    link->TimerExpireEvent(1);
  }
  EXPECT_EQ(drain(old), probe);  // the 31st, still to the old port
  const std::string next = path + ".next";
  ASSERT_EQ(::symlink(replacement.port.c_str(), next.c_str()), 0);
  ASSERT_EQ(::rename(next.c_str(), path.c_str()), 0);

  link->TimerExpireEvent(1);
  std::vector<std::string> want;
  for (int rate = 0; rate < 4; ++rate) want.insert(want.end(), {"interfacemode COM2 compass compass on", "com COM2 921600"});
  want.insert(want.end(), {"unlogall COM2", "log COM2 version", "interfacemode COM2 compass compass on"});
  EXPECT_EQ(Lines(drain(replacement)), want);
  EXPECT_EQ(drain(old), "");
  ASSERT_TRUE(replacement.Send(kVersionReply));
  ASSERT_TRUE(RunUntil([&] { return link->GetRecvPortStat() == Link::PortCommand; }));
  EXPECT_TRUE(module.GNSS_Init_Done);
  EXPECT_EQ(CountLines(log, "The board answers again after "), 1);
  EXPECT_TRUE(log.Warnings().empty()) << log.Warnings().front();
}
