// The GNSS module against the board simulator on a pty: start-up, log
// negotiation, corrections in data mode, and a board that stays silent,
// answers late or resets. Ticks are 50 ms and the board's log periods are
// scaled the same way, so a second of the board's life takes 50 ms here.

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BoardSimulator.h"
#include "FileTestSupport.h"
#include "FileWrites.h"
#include "GNSSFrames.h"
#include "GNSS_Filter_Preset.h"
#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "LogCapture.h"
#include "LogCount.h"
#include "LoopbackTools.h"
#include "NtripClient.h"
#include "PtyPair.h"
#include "ScriptPeer.h"
#include "TempConfigFile.h"
#include "Vandra_AsyncStream_IO.h"

using namespace Vandra_Module;
using namespace station_test;
using Link = GNSS_Module::GNSSIO;

namespace {

constexpr double kTick = 0.05;

bool RunUntil(const std::function<bool()>& done, double seconds = 10.0) {
  return Vandra::AsyncStream::RunUntil(done, seconds);
}

class LinkWithBoard : public ::testing::Test {
 protected:
  // False (and nothing started) when the simulator does not run.
  bool Start(std::vector<std::string> args = {}, const std::string& periodScale = "0.05", double tick = kTick) {
    if (!StartBoard(args, periodScale)) return false;
    StartModule(board->port(), tick);
    return true;
  }

  // A board simulator in place of the one there was (if any).
  bool StartBoard(std::vector<std::string> args = {}, const std::string& periodScale = "0.05") {
    args.insert(args.end(), {"--period-scale", periodScale});
    board.reset();
    board.reset(new BoardSimulator(args));
    return board->ok();
  }

  // The module on the port `device`, as the start-up wiring starts it.
  void StartModule(const std::string& device, double tick = kTick) {
    module.LinkTickSeconds = tick;
    module.OwnFilter.want(GNSS_Message_Type(GNSS_Message_Type::Novatel, 174, "psrdop", GNSS_Message_Type::ABBinary),
                          1.0);
    module.MessagePublisher.Subscribe([this](GNSS_Message* m) { ++seen[m->messageType.toString()]; });
    module.Init_Uart(device, 2, 921600);
  }

  // Runs until the board was told every log the module wants (`copies`
  // times each: once per set-up) and the module has nothing left to send.
  bool Negotiated(int copies = 1, double seconds = 10.0) {
    return RunUntil(
        [&] {
          return module.gnssIO->commandQueue.empty() && board->Count("log COM2 RTCM1046B ontime 1.00") == copies;
        },
        seconds);
  }

  Link::RecvPortStat State() { return module.gnssIO->GetRecvPortStat(); }

  std::unique_ptr<BoardSimulator> board;
  TempConfigFile config;
  GNSS_Module module;
  std::map<std::string, int> seen;
};

}  // namespace

TEST_F(LinkWithBoard, StartsNegotiatesAndReceives) {
  ASSERT_TRUE(Start()) << board->error();
  ASSERT_TRUE(Negotiated());
  const std::vector<std::string> commands = board->Commands();
  ASSERT_GE(commands.size(), 8u);
  for (size_t i = 0; i < 8; i += 2) {
    EXPECT_EQ(commands[i], "interfacemode COM2 compass compass on") << i;
    EXPECT_EQ(commands[i + 1], "com COM2 921600") << i;
  }
  EXPECT_EQ(std::vector<std::string>(commands.begin() + 8, commands.begin() + 10),
            (std::vector<std::string>{"unlogall COM2", "log COM2 version"}));
  EXPECT_EQ(module.VersionLabel, "Q081:3.2.13.2020");
  EXPECT_EQ(State(), Link::PortCommand);
  // Each of the module's 18 logs once: the board's record holds no line twice.
  std::map<std::string, int> logs;
  for (const std::string& c : board->Commands())
    if (c.rfind("log COM2 ", 0) == 0 && c != "log COM2 version") ++logs[c];
  EXPECT_EQ(logs.size(), 18u);
  for (const auto& log : logs) EXPECT_EQ(log.second, 1) << log.first;

  // The logs flow and reach the subscribers, the board's own ones included;
  // the bundled captures hold no BeiDou, Galileo or QZSS ephemerides, so
  // none come.
  const std::vector<std::string> types = {"GPGGA", "GPZDA", "M925.B", "RANGECMP.B", "PSRPOS.B", "PSRDOP.B",
                                          "BESTXYZ.B", "RAWEPHEM.B", "RTCM1019.B", "RTCM1020.B", "GLORAWEPHEM.B"};
  RunUntil([&] {
    return std::all_of(types.begin(), types.end(), [&](const std::string& t) { return seen[t] >= 2; });
  });
  for (const std::string& type : types) EXPECT_GE(seen[type], 2) << type;
  for (const char* type : {"BD2RAWEPHEM.B", "GALEPHEMERIS.B", "QZSSRAWEPHEM.B"}) EXPECT_EQ(seen[type], 0) << type;
}

TEST_F(LinkWithBoard, CorrectionsGoOutOnlyInDataMode) {
  ASSERT_TRUE(Start()) << board->error();
  ASSERT_TRUE(Negotiated());
  const int probes = board->Count("unlogall COM2");
  std::string corrections;
  for (int i = 0; i < 3; ++i) corrections += RTCM3Frame(RTCM3Payload(1077, 40 + i));
  module.SendData(corrections.substr(0, 50));
  module.SendData(corrections.substr(50));
  // The link switches the board to data mode, settled by the board's answer
  // to the switch.
  ASSERT_TRUE(RunUntil([&] { return board->Data() == corrections; }, 30)) << [&] {
    // What the board saw since the start-up's last command, and the link's state.
    std::string seen = "link state " + std::to_string(static_cast<int>(State())) + ", data " +
                       std::to_string(board->Data().size()) + " of " + std::to_string(corrections.size()) + " bytes:";
    const std::vector<BoardSimulator::Record> all = board->Records();
    for (std::size_t i = all.size() > 40 ? all.size() - 40 : 0; i < all.size(); ++i)
      seen += "\n  " + std::to_string(all[i].time) + " " + all[i].kind + " " + all[i].text;
    return seen;
  }();
  EXPECT_EQ(State(), Link::PortData);
  const std::vector<BoardSimulator::Record> records = board->Records();
  const auto autoMode = std::find_if(records.begin(), records.end(), [](const BoardSimulator::Record& r) {
    return r.text == "interfacemode COM2 auto auto on";
  });
  const auto firstData = std::find_if(records.begin(), records.end(), [](const BoardSimulator::Record& r) {
    return r.kind == "DATA";
  });
  ASSERT_NE(autoMode, records.end());
  EXPECT_LT(autoMode, firstData);

  // In data mode corrections go out at once; a command takes the port back.
  module.SendData("more");
  ASSERT_TRUE(RunUntil([&] { return board->Data() == corrections + "more"; }));
  const int fixes = board->Count("fix none");  // the rover setting of the start-up
  module.SendCommand("fix none");
  ASSERT_TRUE(RunUntil([&] { return board->Count("fix none") == fixes + 1; }));
  EXPECT_EQ(State(), Link::PortCommand);
  // A routine switch is no reset: nothing is negotiated again.
  EXPECT_EQ(board->Count("log COM2 GPGGA ontime 1.00"), 1);
  EXPECT_EQ(board->Count("unlogall COM2"), probes);
}

TEST_F(LinkWithBoard, ASilentBoardIsProbedForEver) {
  ASSERT_TRUE(Start({"--silent"})) << board->error();
  ASSERT_TRUE(RunUntil([&] { return board->Count("unlogall COM2") >= 5; }));
  std::vector<std::string> commands = board->Commands();
  commands.erase(commands.begin(), commands.begin() + 8);  // the rate announcements
  for (size_t i = 0; i + 3 <= commands.size(); i += 3)
    EXPECT_EQ(std::vector<std::string>(commands.begin() + i, commands.begin() + i + 3),
              (std::vector<std::string>{"unlogall COM2", "log COM2 version", "interfacemode COM2 compass compass on"}));
  EXPECT_EQ(State(), Link::PortInit);
  EXPECT_EQ(module.VersionLabel, "");
  EXPECT_FALSE(module.GNSS_Init_Done);

  // Once it answers, the link comes up.
  board->Control("silent off");
  ASSERT_TRUE(Negotiated());
}

TEST_F(LinkWithBoard, ALateBoardIsNegotiatedOnce) {
  ASSERT_TRUE(Start({"--reply-delay", "0.3"})) << board->error();
  ASSERT_TRUE(Negotiated());
  EXPECT_GT(board->Count("unlogall COM2"), 1);  // probed again while its answer was on the way
  RunUntil([] { return false; }, 0.5);          // the late answers to the extra probes
  EXPECT_EQ(board->Count("log COM2 GPGGA ontime 1.00"), 1);
  EXPECT_EQ(State(), Link::PortCommand);
}

TEST_F(LinkWithBoard, AResetBoardIsToldItsLogsAgain) {
  LogCapture log;
  ASSERT_TRUE(Start()) << board->error();
  ASSERT_TRUE(Negotiated());
  ASSERT_TRUE(RunUntil([&] { return seen["GPGGA"] >= 2; }));
  board->Control("reset");
  // Silent for 10 s: probed again, and the whole set sent once more.
  ASSERT_TRUE(Negotiated(2, 30.0));
  EXPECT_TRUE(log.Contains("No frame from the board for 10 s though it was asked for logs every 1 s at most: taking it "
                           "for reset"));
  EXPECT_GE(board->Count("unlogall COM2"), 2);
  // The reset took the board's settings too: the constellations, the
  // antenna and the station's mode go out again, ahead of the logs.
  const std::vector<std::string> commands = board->Commands();
  std::vector<size_t> settings, logs;
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i] == "unlockout gps" || commands[i] == "fix none") settings.push_back(i);
    if (commands[i] == "log COM2 GPGGA ontime 1.00") logs.push_back(i);
  }
  ASSERT_EQ(settings.size(), 4u);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_LT(settings[1], logs[0]);  // at start-up
  EXPECT_LT(logs[0], settings[2]);  // after the reset
  EXPECT_LT(settings[3], logs[1]);
  EXPECT_EQ(board->Count("set antennaheight 0.0000"), 2);
  const int before = seen["GPGGA"];
  ASSERT_TRUE(RunUntil([&] { return seen["GPGGA"] >= before + 2; }));
}

TEST_F(LinkWithBoard, ShortTicksDoNotTakeTheQuietSecondBetweenLogsForAReset) {
  // Logs once a second at the board's own pace, ticks of 50 ms: the link
  // stays up and the board is probed once.
  ASSERT_TRUE(Start({}, "1")) << board->error();
  ASSERT_TRUE(Negotiated(1, 30.0));
  const int probes = board->Count("unlogall COM2");
  const int before = seen["GPGGA"];
  ASSERT_TRUE(RunUntil([&] { return seen["GPGGA"] >= before + 4; }));
  EXPECT_EQ(board->Count("unlogall COM2"), probes);
  EXPECT_EQ(board->Count("log COM2 GPGGA ontime 1.00"), 1);
}

TEST_F(LinkWithBoard, AFilterAddedBeforeTheLinkExistsIsToldOnceTheBoardAnswers) {
  // A consumer set up before the port is opened (the start-up's order).
  GNSSMessage_Filter consumer = GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0);
  module.AddFilter(&consumer);
  ASSERT_TRUE(Start()) << board->error();
  ASSERT_TRUE(Negotiated());
  ASSERT_TRUE(RunUntil([&] { return board->Count("log COM2 RTCM1074B ontime 1.00") == 1; }));
  EXPECT_TRUE(RunUntil([&] { return seen["RTCM1074.B"] >= 2; }));
  module.deleteFilter(&consumer);
}

// A station whose base position nobody set works as a rover: the board
// hears "fix none" once at start and no "fix position" from an antenna
// change; a position set later is fixed once per change, with the height.
TEST_F(LinkWithBoard, WithoutABasePositionTheBoardIsNeverFixed) {
  ASSERT_TRUE(Start()) << board->error();
  ASSERT_TRUE(Negotiated());
  auto count = [this](const std::string& prefix) {
    int n = 0;
    for (const std::string& c : board->Commands()) n += c.rfind(prefix, 0) == 0;
    return n;
  };
  EXPECT_EQ(count("fix none"), 1);
  EXPECT_EQ(count("fix position"), 0);

  // The REST API's antenna change: model, height, then the whole again.
  ASSERT_TRUE(module.antenna.SetAntennaType("TEST-TEST-TEST  TEST", 0.1, 0.2, 0.3));
  ASSERT_TRUE(module.antenna.Set_Real_Height(1.6));
  module.antenna.Change();
  ASSERT_TRUE(RunUntil(
      [&] { return board->Count("set antennaheight 1.6000") >= 1 && module.gnssIO->commandQueue.empty(); }));
  EXPECT_EQ(count("fix "), 1);

  // A base set now: its position with the antenna's height, once; an
  // antenna change sends it again with the new height.
  ASSERT_TRUE(module.station.SetStation(35.873, 138.39, 100));
  ASSERT_TRUE(module.antenna.Set_Real_Height(2.0));
  ASSERT_TRUE(RunUntil([&] { return module.gnssIO->commandQueue.empty() && count("fix position") >= 1; }));
  EXPECT_EQ(board->Count("fix position 35.87300000 138.39000000 102.0000"), 1);
  EXPECT_EQ(count("fix position"), 1);
}

namespace {

// A scripted caster's script (tests/support/peers/ntrip_scripted_caster.py)
// for one connection: its answer, then each piece after its pause.
std::string CasterScript(const std::vector<std::pair<double, std::string>>& pieces) {
  auto text = [](const std::string& bytes) {
    std::string out = "\"";
    char hex[8];
    for (unsigned char c : bytes) {
      std::snprintf(hex, sizeof hex, "\\u%04x", c);
      out += hex;
    }
    return out + "\"";
  };
  std::string script = "[[[\"send\", " + text("ICY 200 OK\r\n") + "], [\"sleep\", 0.3]";
  for (const auto& piece : pieces) {
    script += ", [\"sleep\", " + std::to_string(piece.first) + "], [\"send\", " + text(piece.second) + "]";
  }
  return script + ", [\"hold\"]]]";
}

double SteadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Corrections flow from a caster through the NTRIP client into the board
// while settings change: each setting's command reaches the board within
// 2 s of the change, and every correction byte reaches it once, in order,
// in whole frames, whatever the pieces the caster sent them in.
TEST_F(LinkWithBoard, SettingsReachTheBoardPromptlyWhileCorrectionsFlowWhole) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 not installed";
  // The board at its own pace, the link's tick a second as on the board.
  ASSERT_TRUE(Start({}, "1", 1.0)) << board->error();
  ASSERT_TRUE(Negotiated(1, 30.0));

  // Ten seconds of corrections: frames of different sizes, every third one
  // sent in two pieces a moment apart, so that some reads end inside one.
  std::string corrections;
  std::vector<std::pair<double, std::string>> pieces;
  for (int i = 0; i < 200; ++i) {
    std::string payload = RTCM3Payload(1077 + 10 * (i % 3), 30 + (i * 37) % 200);
    for (std::size_t b = 2; b < payload.size(); ++b) payload[b] = static_cast<char>(0x80 | ((i + b) & 0x7F));
    const std::string frame = RTCM3Frame(payload);
    corrections += frame;
    if (i % 3 == 0) {
      pieces.push_back({0.05, frame.substr(0, frame.size() / 2)});
      pieces.push_back({0.01, frame.substr(frame.size() / 2)});
    } else {
      pieces.push_back({0.05, frame});
    }
  }
  TempDir dir("link-corrections");
  WriteFileBytes(dir.file("script.json"), CasterScript(pieces));
  ScriptPeer caster({"/usr/bin/python3", SourcePath("tests/support/peers/ntrip_scripted_caster.py"), dir.path(),
                     dir.file("script.json")},
                    dir.file("caster.err"));
  ASSERT_NE(caster.port(), 0) << ReadFileBytes(dir.file("caster.err"));
  NtripClient client(&module);
  client.Init();
  client.Enable = true;
  client.Host = "127.0.0.1";
  client.Port = caster.port();
  client.MountPoint = "CORR";
  client.Change();
  ASSERT_TRUE(RunUntil([&] { return board->Data().size() >= 1000; }, 30));

  // Settings while they flow: base, rover, base again.
  struct Setting {
    std::function<void()> apply;
    std::string command;
  };
  const std::vector<Setting> settings = {
      {[&] { module.station.SetStation(35.873, 138.39, 100); }, "fix position 35.87300000 138.39000000 100.0000"},
      {[&] { module.station.SetRover(); }, "fix none"},
      {[&] { module.station.SetStation(35.874, 138.39, 100); }, "fix position 35.87400000 138.39000000 100.0000"},
  };
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.command);
    const int before = board->Count(setting.command);
    const double asked = SteadyNow();
    setting.apply();
    ASSERT_TRUE(RunUntil([&] { return board->Count(setting.command) > before; }, 30));
    double reached = 0;
    for (const BoardSimulator::Record& r : board->Records())
      if (r.kind == "CMD" && r.text == setting.command) reached = r.time;
    EXPECT_LT(reached - asked, 2.0);
    EXPECT_GT(board->Data().size(), 0u);
    // Corrections in between, before the next setting.
    const std::size_t had = board->Data().size();
    ASSERT_TRUE(RunUntil([&] { return board->Data().size() >= had + 500; }, 30));
  }

  ASSERT_TRUE(RunUntil([&] { return board->Data().size() >= corrections.size(); }, 60));
  RunUntil([] { return false; }, 0.3);
  EXPECT_TRUE(board->Data() == corrections) << board->Data().size() << " of " << corrections.size() << " bytes";
  // Each switch to command mode came between two frames.
  std::set<std::size_t> boundaries = {0};
  for (std::size_t at = 0; at < corrections.size();) {
    const auto* head = reinterpret_cast<const unsigned char*>(corrections.data()) + at;
    at += 6 + (((head[1] & 3u) << 8) | head[2]);  // header, payload, CRC
    boundaries.insert(at);
  }
  std::size_t written = 0;
  int switches = 0;
  for (const BoardSimulator::Record& r : board->Records()) {
    if (r.kind == "DATA") written += std::stoul(r.text);
    if (r.kind != "CMD" || r.text != "interfacemode COM2 compass compass on" || written == 0) continue;
    ++switches;
    EXPECT_EQ(boundaries.count(written), 1u) << "a switch after byte " << written;
  }
  EXPECT_GE(switches, 3);
  client.Enable = false;
  client.Change();
}

namespace {

// A board's port under a device's name: a link in a folder of the test's,
// to whatever pty stands in for the board now.
struct PortPath {
  TempDir dir{"board-port"};
  std::string path = dir.file("ttyS3");

  // Points the name at `target` in one step.
  void LinkTo(const std::string& target) const {
    const std::string next = path + ".next";
    ::unlink(next.c_str());
    ASSERT_EQ(::symlink(target.c_str(), next.c_str()), 0);
    ASSERT_EQ(::rename(next.c_str(), path.c_str()), 0);
  }
};

// A board that answers every line the link wrote so far and, at the
// version request, its VERSION reply: true once it gave that one.
bool AnswerUpToVersion(const PtyPair& pty, std::string& partial) {
  static const std::string kAccepted = "OK!\r\nCommand accepted!\r\n";
  static const std::string kVersion =
      "<VERSION COM2 0 55.0 FINESTEERING 2300 1.000 00000000 0000 1\r\n<     1\r\n"
      "<     GNSSCARD \"M\" \"H\" \"WQPH90817263\" \"3.2.13.2020-05-06\" \"x\"\r\nOK!\r\n";
  char buffer[4096];
  for (;;) {
    pollfd p{pty.board, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return false;
    const ssize_t n = ::read(pty.board, buffer, sizeof buffer);
    if (n <= 0) return false;
    partial.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t lf = partial.find('\n'); lf != std::string::npos; lf = partial.find('\n')) {
      std::string line = partial.substr(0, lf);
      partial.erase(0, lf + 1);
      line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
      if (line.empty()) continue;
      if (line == "log COM2 version") return pty.Send(kVersion);
      pty.Send(kAccepted);
    }
  }
}

}  // namespace

// Something wrote on the board port's name while the board was away (as
// `echo ... > /dev/ttyUSB0` does): the file there is never taken for the
// port, neither at the start nor later, and is said once each time; once it
// is gone and a board is back on the name, that board is set up.
TEST_F(LinkWithBoard, AFileOnThePortsNameIsNeverTakenForThePort) {
  double now = 1000;  // the away lines' clock
  module.awayLog.clock = [&] { return now; };
  LogCapture log;
  const PortPath port;
  const std::string text = "written on the device's name while it was away\n";
  // Until the file has been tried three times more, nothing written into it.
  auto triedAndLeftAlone = [&] {
    const std::size_t opens = module.gnssIO->awayOpens;
    return RunUntil([&] { return module.gnssIO->awayOpens >= opens + 3; }, 30) && ReadFileBytes(port.path) == text;
  };
  const std::string saidAtStart = "Board port " + port.path + " is a regular file, not a serial device: opening it";
  const std::string saidAway = "Board port " + port.path + " is a regular file, not a serial device: not taken";

  // At the start.
  ASSERT_TRUE(WriteFileBytes(port.path, text));
  StartModule(port.path);
  EXPECT_TRUE(triedAndLeftAlone());
  EXPECT_EQ(CountLines(log, saidAtStart), 1);
  ASSERT_EQ(::unlink(port.path.c_str()), 0);
  ASSERT_TRUE(StartBoard({"--link", port.path})) << board->error();
  ASSERT_TRUE(Negotiated(1, 30));

  // Minutes later the board goes, a file comes in its place.
  now += 600;
  board.reset();
  ASSERT_TRUE(RunUntil([&] { return log.Contains("Board port " + port.path + " hung up or failed"); }));
  ASSERT_TRUE(WriteFileBytes(port.path, text));
  EXPECT_TRUE(triedAndLeftAlone());
  EXPECT_EQ(CountLines(log, saidAway), 1);
  EXPECT_EQ(CountLines(log, saidAtStart), 1);

  // Gone again, and a board on the name: found without a restart and set
  // up as at a start.
  ASSERT_EQ(::unlink(port.path.c_str()), 0);
  ASSERT_TRUE(StartBoard({"--link", port.path})) << board->error();
  ASSERT_TRUE(Negotiated(1, 30));
  EXPECT_EQ(board->Count("unlockout gps"), 1);
  EXPECT_EQ(CountLines(log, "Board port " + port.path + " back: a board answers after "), 2);
  EXPECT_EQ(State(), Link::PortCommand);
}

// A port that flaps: it hangs up every 1.5 s (a loose cable, a board that
// resets again and again), or its board answers the probe and hangs up at
// once. No setting changed, so the settings file is never written; the
// reconnects cost the log files the lines of the board away, the first said
// and those within a minute of it counted in a line, not a line per command
// of their set-ups; and the sound board that stays at the end is set up
// once, not once per reconnect.
TEST_F(LinkWithBoard, AFlappingPortCostsAFewLinesAndNoSettingsWrite) {
  double now = 1000;  // the away lines' clock: 1.5 s a reconnect
  module.awayLog.clock = [&] { return now; };
  const PortPath port;
  ASSERT_TRUE(StartBoard({"--link", port.path})) << board->error();
  StartModule(port.path);
  ASSERT_TRUE(Negotiated(1, 30));
  const std::string configDir = config.path().substr(0, config.path().rfind('/'));

  struct Flap {
    const char* what;
    std::function<void()> reconnect;  // one reconnect, ending with the port hung up
  };
  std::unique_ptr<PtyPair> answering;
  std::string partial;
  const std::string log41 = NovatelFrame(41, 2300, 345600000, std::string(80, 'e'));
  const std::string cutLog = log41.substr(0, log41.size() / 2);
  // The latest bytes the station read.
  const auto raw = std::make_shared<std::string>();
  module.RawPublisher.Subscribe([raw](const std::string& chunk) {
    raw->append(chunk);
    if (raw->size() > 4096) raw->erase(0, raw->size() - 4096);
  });
  const Flap flaps[] = {
      {"a port that hangs up every 1.5 s",
       [&] {
         ASSERT_TRUE(StartBoard({"--link", port.path})) << board->error();
         const double started = Vandra::SteadySeconds();
         // A board there that the link has found, for the rest of the 1.5 s.
         ASSERT_TRUE(RunUntil([&] { return State() == Link::PortCommand && board->Count("log COM2 version") > 0; },
                              30));
         RunUntil([] { return false; }, std::max(0.0, 1.5 - (Vandra::SteadySeconds() - started)));
         board.reset();
         now += 1.5;
       }},
      {"a board that answers its probe and hangs up at once",
       [&] {
         // The next board is on the name before this one hangs up, as a
         // board back at once.
         std::unique_ptr<PtyPair> next(new PtyPair);
         ASSERT_TRUE(next->ok());
         port.LinkTo(next->port);
         answering.swap(next);
         next.reset();  // the one before hangs up
         partial.clear();
         ASSERT_TRUE(RunUntil([&] { return AnswerUpToVersion(*answering, partial); }, 30));
         ASSERT_TRUE(RunUntil([&] { return State() == Link::PortCommand; }));
         // It hangs up in the middle of a binary log: the next port's
         // bytes never complete it.
         ASSERT_TRUE(answering->Send(cutLog));
         ASSERT_TRUE(RunUntil([&] {
           return raw->size() >= cutLog.size() && raw->compare(raw->size() - cutLog.size(), cutLog.size(), cutLog) == 0;
         }));
         now += 1.5;
       }},
  };
  for (const Flap& flap : flaps) {
    SCOPED_TRACE(flap.what);
    board.reset();
    LogCapture log;
    FileWrites writes(configDir);
    ASSERT_TRUE(writes.ok());
    const int reconnects = 6;
    for (int n = 0; n < reconnects; ++n) ASSERT_NO_FATAL_FAILURE(flap.reconnect()) << "reconnect " << n;
    answering.reset();

    // A sound board to stay, and a minute on.
    ASSERT_TRUE(StartBoard({"--link", port.path})) << board->error();
    ASSERT_TRUE(Negotiated(1, 30));
    EXPECT_EQ(board->Count("unlockout gps"), 1);
    EXPECT_EQ(board->Count("log COM2 GPGGA ontime 1.00"), 1);
    EXPECT_EQ(writes.Count("Config.json"), 0u);
    now += 60;
    ASSERT_TRUE(RunUntil([&] { return log.Contains("more times in the 60 s after"); }));
    // Seven losses: the first and its return said, the other six counted.
    EXPECT_EQ(CountLines(log, "Board port " + port.path + " hung up or failed: opening it again"), 1);
    EXPECT_EQ(CountLines(log, "back: a board answers after "), 1);
    EXPECT_EQ(CountLines(log, "Board port " + port.path + " hung up or failed 6 more times in the 60 s after"), 1);
    EXPECT_EQ(FileLines(log), 3) << FileText(log);
    EXPECT_EQ(FileLines(log, "Recv Respond"), 0);
    EXPECT_EQ(FileLines(log, "Send to GNSSModlue"), 0);
    EXPECT_EQ(FileLines(log, "SaveConfig"), 0);

    // A setting that changes is written, once.
    const int told = board->Count("fix none");
    module.station.SetRover();
    EXPECT_EQ(writes.Count("Config.json"), 1u);
    // Its commands and their answers, before the next flaps are counted.
    ASSERT_TRUE(RunUntil([&] {
      return module.gnssIO->commandQueue.empty() && board->Count("fix none") > told && module.gnssIO->repliesOwed == 0;
    }));
  }
}
