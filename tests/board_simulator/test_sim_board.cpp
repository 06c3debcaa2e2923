// The board simulator program as the station meets it on its port: the
// command language, log output on the scaled schedule, data mode and the
// control lines.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BoardSimulator.h"
#include "CapturePositions.h"
#include "GNSSFrames.h"
#include "ReferenceDecoders.h"
#include "sim_board.h"
#include "sim_logs.h"
#include "TestSupport.h"
#include "GNSS_NMEAMessage.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

// Both texts run to their last line end, so a match in Ask means the whole reply has been read and
// no tail of it is left for the next call.
const std::string kAccepted = "OK!\r\nCommand accepted!\r\n";
const std::string kRefused = "Error! Invalid key word!\r\n\r\n";

// The station's side of the board port.
class Port {
 public:
  // O_NOCTTY keeps the pty from becoming the test's controlling terminal. If the open fails, fd
  // stays negative, Send returns false and Read runs into its time limit.
  explicit Port(const std::string& path) : fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    termios tty{};
    if (fd >= 0 && tcgetattr(fd, &tty) == 0) {
      // Raw mode turns off echo, line buffering and the translation of CR and LF. Without it the
      // binary frames would be altered and the board's output echoed back to it as input.
      cfmakeraw(&tty);
      tcsetattr(fd, TCSANOW, &tty);
    }
  }
  ~Port() {
    if (fd >= 0) close(fd);
  }
  // A partial write counts as a failure; the rest is not sent later.
  bool Send(const std::string& text) { return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()); }
  // What arrives until `done` holds or `seconds` pass.
  std::string Read(double seconds, const std::function<bool(const std::string&)>& done) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char buffer[4096];
    // `done` is called with everything read so far, first with an empty string and again after
    // each chunk. A predicate that collects frames must therefore rebuild its list each time
    // instead of adding to it.
    while (!done(out)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      // The remaining time is cut to whole milliseconds, so less than one millisecond left ends
      // the wait.
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
  // The reply to one command, without the logs around it ("" when none
  // comes within `seconds`).
  std::string Ask(const std::string& command, double seconds = 2.0) {
    // The result of the write is not checked here: a command that did not get out shows up as an
    // empty reply.
    Send(command + "\r\n");
    std::string reply;
    // Each call starts from an empty string, and logs read along with the reply are dropped. A
    // test that wants the logs has to call Read itself afterwards.
    Read(seconds, [&](const std::string& s) {
      const size_t version = s.find("<VERSION");
      if (s.find(kAccepted) != std::string::npos) reply = kAccepted;
      if (s.find(kRefused) != std::string::npos) reply = kRefused;
      // The version reply comes as a message followed by a bare "OK!" line, so it is complete only
      // once that line is found behind "<VERSION". The 5 is the length of "OK!\r\n": with the
      // message at 10 and the OK at 90, 85 characters are taken, which leaves out logs on either
      // side.
      if (version != std::string::npos && s.find("OK!\r\n", version) != std::string::npos)
        reply = s.substr(version, s.find("OK!\r\n", version) + 5 - version);
      return !reply.empty();
    });
    return reply;
  }
  int fd;
};

}  // namespace

TEST(SimBoard, AnswersTheCommandLanguage) {
  BoardSimulator board;
  ASSERT_TRUE(board.ok()) << board.error();
  Port port(board.port());
  struct Case {
    const char* command;
    bool accepted;
  };
  // Several rows sit on a limit: an elevation mask of 90 is taken and 91 refused, and a latitude
  // of 91 is refused. "com1" and the upper-case SET rows show that case does not matter there, and
  // the second baseantennamodel row, with its two spaces, that the antenna name may be empty.
  const Case cases[] = {
      {"interfacemode COM2 compass compass on", true},
      {"com COM2 921600", true},
      {"com COM2 12345", false},
      {"unlogall COM2", true},
      {"unlogall", true},
      {"log COM2 GPGGA ontime 1.00", true},
      {"log COM2 RTCM1074B ontime 0.10", true},
      {"log com1 GPGGA ontime 1.00", true},
      {"unlog COM2 GPGGA", true},
      {"log COM2 NOSUCHLOG ontime 1.00", false},
      {"log COM2 GPGGA ontime 0", false},
      {"log COM2 GPGGA whenever", false},
      {"undulation user 0", true},
      {"fix position 30.50000000 114.25000000 21.5000", true},
      {"fix position 91.00000000 114.25000000 21.5000", false},
      {"fix none", true},
      {"set autotobase off", true},
      {"lockout gps", true},
      {"unlockout qzss", true},
      {"lockout beidou", false},
      {"ECUTOFF 90", true},
      {"ECUTOFF -5", true},
      {"ECUTOFF 91", false},
      {"baseantennamodel LEIAR20*********LEIM 20160201 0 0", true},
      {"baseantennamodel  20160201 0 0", true},
      {"set antennaheight 1.5000", true},
      {"set antennaheight high", false},
      {"set atom off", true},
      {"set atomswitch on", true},
      {"set ppp off", true},
      {"set ppp maybe", false},
      {"sbascontrol enable waas", true},
      {"sbascontrol enable nosuch", false},
      {"SET PVTOBSMODE SBAS", true},
      {"SET SBASSYS egnos", true},
      {"SET SBASSYS", false},
      {"frobnicate", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(port.Ask(c.command), c.accepted ? kAccepted : kRefused) << c.command;
  }
  // Asked for like a log, but answered with the version message instead of the plain acceptance,
  // which is why it stays out of the table.
  const std::string version = port.Ask("log COM2 version");
  EXPECT_EQ(version.rfind("<VERSION COM2 ", 0), 0u) << version;
  const auto replies = FrameAll<GNSS_VersionMessage>(version);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].version, "Q081:3.2.13.2020");

  // The board's record holds refused commands as well as accepted ones, in the order they were
  // sent.
  std::vector<std::string> want;
  for (const Case& c : cases) want.push_back(c.command);
  want.push_back("log COM2 version");
  EXPECT_EQ(board.Commands(), want);
}

TEST(SimBoard, LogsComeAtMultiplesOfTheirScaledPeriods) {
  BoardSimulator board({"--period-scale", "0.05"});
  ASSERT_TRUE(board.ok()) << board.error();
  Port port(board.port());
  // Scaled by 0.05, the period of 1 s becomes 0.05 s and the 0.5 s below becomes 0.025 s, so 5 and
  // 10 messages both take about a quarter of a second.
  ASSERT_EQ(port.Ask("log COM2 GPGGA ontime 1"), kAccepted);
  ASSERT_EQ(port.Ask("log COM2 PSRPOSB ontime 0.5"), kAccepted);
  std::vector<GNSS_GPGGAMessage> gga;
  std::vector<GNSS_NovatelMessage> pos;
  port.Read(5.0, [&](const std::string& bytes) {
    // The whole input is framed anew on every call, so results of the last call have to go first
    // or they would be counted twice.
    gga.clear(), pos.clear();
    for (const auto& s : FrameAll<GNSS_NMEAMessage>(bytes)) gga.emplace_back(s);
    pos = FrameAll<GNSS_NovatelMessage>(bytes);
    return gga.size() >= 5 && pos.size() >= 10;
  });
  ASSERT_GE(gga.size(), 5u);
  ASSERT_GE(pos.size(), 10u);
  for (const auto& g : gga) {
    // Rounded to whole hundredths before the remainder is taken, since the decimal time is not
    // exact in a double. A time ending in 19.35 gives ...1935, which 5 divides; one ending in
    // 19.37 would fail.
    const long hundredths = std::lround(g.UTCTime * 100);
    EXPECT_EQ(hundredths % 5, 0) << g.raw;  // every 0.05 s
  }
  for (const auto& p : pos) EXPECT_EQ(p.milliseconds % 25, 0) << p.milliseconds;  // every 0.025 s
  ASSERT_EQ(port.Ask("unlogall"), kAccepted);
}

TEST(SimBoard, DataModeTakesCorrectionsAndAnswersOnlyTheWayBack) {
  BoardSimulator board;
  ASSERT_TRUE(board.ok()) << board.error();
  Port port(board.port());
  ASSERT_EQ(port.Ask("interfacemode COM2 auto auto on"), kAccepted);
  // In data mode the board stays silent, so this waits out its 0.3 s. The command is still
  // expected in the record below, though not among the data.
  EXPECT_EQ(port.Ask("log COM2 version", 0.3), "");
  // The next command follows directly, so the board sees "interfaceinterfacemode COM2 ...". It
  // must hand the first "interface" to the data and still recognise the command that begins right
  // after it.
  const std::string corrections = RTCM3Frame(RTCM3Payload(1077, 60)) + "interface";  // a tail that looks like a command start
  port.Send(corrections);
  EXPECT_EQ(port.Ask("interfacemode COM2 compass compass on"), kAccepted);
  EXPECT_EQ(board.Data(), corrections);
  std::vector<std::string> kinds;
  for (const auto& r : board.Records()) kinds.push_back(r.kind + " " + r.text);
  // Only the first two records and the last are pinned down; how many records the corrections are
  // split into is left open.
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), "CMD interfacemode COM2 auto auto on");
  EXPECT_EQ(kinds[1], "CMD log COM2 version");
  EXPECT_EQ(kinds.back(), "CMD interfacemode COM2 compass compass on");
}

// A link that writes its first correction right behind the switch, as a
// busy station does, has the switch's line end eaten by the command.
TEST(SimBoard, CorrectionsInTheSwitchsWriteAreTheirBytesAlone) {
  BoardSimulator board;
  ASSERT_TRUE(board.ok()) << board.error();
  Port port(board.port());
  const std::string corrections = RTCM3Frame(RTCM3Payload(1077, 61));
  // One write carries both, so the switch and the first correction can reach the board in the same
  // read. The data must then begin with the frame itself, not with the CR LF of the command.
  ASSERT_TRUE(port.Send("interfacemode COM2 auto auto on\r\n" + corrections));
  EXPECT_EQ(port.Ask("interfacemode COM2 compass compass on"), kAccepted);
  EXPECT_EQ(board.Data(), corrections);
}

TEST(SimBoard, ControlLines) {
  BoardSimulator board;
  ASSERT_TRUE(board.ok()) << board.error();
  Port port(board.port());
  board.Control("silent on");
  // Silence holds back the reply only: the count at the end of the test still finds this command
  // in the record, even after the reset.
  EXPECT_EQ(port.Ask("unlogall", 0.3), "");
  board.Control("silent off");
  board.Control("delay 0.3");
  EXPECT_EQ(board.Status(), "mode compass delay 0.3");
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(port.Ask("log COM2 GPGGA ontime 1"), kAccepted);
  // Only a lower limit is checked, so a slow machine does not fail the test.
  EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(), 0.3);
  EXPECT_EQ(port.Ask("interfacemode COM2 auto auto on"), kAccepted);
  EXPECT_EQ(board.Status(), "mode auto delay 0.3 GPGGA@1");
  board.Control("reset");
  // A reset returns the board to command mode and drops its logs, but the reply delay set by a
  // control line stays.
  EXPECT_EQ(board.Status(), "mode compass delay 0.3");
  EXPECT_EQ(board.Count("unlogall"), 1);
}

TEST(SimBoard, HeldLogsAndPlayedFiles) {
  BoardSimulator board({"--period-scale", "0.05"});
  ASSERT_TRUE(board.ok()) << board.error();
  Port port(board.port());
  board.Control("logs off");
  EXPECT_EQ(port.Ask("log COM2 GPGGA ontime 1"), kAccepted);
  // The held log is still registered, and the status shows its scaled period: 1 s times 0.05.
  EXPECT_EQ(board.Status(), "mode compass delay 0 logs-off GPGGA@0.05");

  // A played file comes out byte for byte, however large, and nothing else
  // while the logs are held.
  const char* top = std::getenv("STATION_SOURCE_DIR");
  const std::string capture = std::string(top ? top : ".") + "/tools/board_simulator/data/oemv_200911218.gps";
  const std::string bytes = ReadFileBytes(capture);
  // Guards the comparison below: with an unreadable capture both sides would be empty and would
  // match.
  ASSERT_GT(bytes.size(), 200000u);
  board.Control("play " + capture);
  const std::string got = port.Read(30, [&](const std::string& s) { return s.size() >= bytes.size(); });
  // Compared inside EXPECT_TRUE so that a failure prints the two sizes instead of hundreds of
  // kilobytes of binary data.
  EXPECT_TRUE(got == bytes) << got.size() << " bytes of " << bytes.size();
  // The predicate is never true, so this listens for the full 0.3 s to show that nothing follows
  // the file.
  EXPECT_EQ(port.Read(0.3, [](const std::string&) { return false; }), "");

  EXPECT_EQ(board.Answer("play /no/such/capture"), "cannot read /no/such/capture");
  // The log asked for before the file was played starts by itself; it is not requested again.
  board.Control("logs on");
  const std::string logs = port.Read(5, [](const std::string& s) { return s.find("GGA,") != std::string::npos; });
  EXPECT_NE(logs.find("GGA,"), std::string::npos);
}

// A value it refuses is named for what it is: the period scale a factor,
// the reply delay seconds; the program ends with status 2.
TEST(SimBoard, RefusedOptionValuesSayWhatTheOptionTakes) {
  const char* bin = std::getenv("STATION_BINARY_DIR");
  ASSERT_NE(bin, nullptr);
  const std::string program = std::string(bin) + "/tools/board_simulator/board_simulator";
  station_test::TempDir dir("sim-options");
  const struct {
    const char* option;
    const char* value;
    const char* complaint;
  } cases[] = {
      {"--period-scale", "0", "board_simulator: --period-scale takes a factor above 0\n"},
      {"--period-scale", "ten", "board_simulator: --period-scale takes a factor above 0\n"},
      {"--reply-delay", "-1", "board_simulator: --reply-delay takes a number of seconds\n"},
      {"--clock-rate", "0", "board_simulator: --clock-rate takes a factor above 0\n"},
      {"--capture-time --clock-rate", "10", "board_simulator: --clock-rate needs a sky of the board's own (not with --capture-time)\n"},
  };
  for (const auto& c : cases) {
    const std::string out = dir.file("out");
    // The option is left unquoted so that the shell splits "--capture-time --clock-rate" into two
    // arguments. Error output is joined to standard output because the complaint is compared from
    // the one file.
    const std::string command = "exec \"" + program + "\" " + c.option + " " + c.value + " 2>&1";
    EXPECT_EQ(station_test::RunProgram({"/bin/sh", "-c", command}, "", out), 2) << c.option << " " << c.value;
    EXPECT_EQ(station_test::ReadFileBytes(out), c.complaint) << c.option << " " << c.value;
  }
}

// Its clock run faster than the wall clock: an observation epoch for every
// second of it, one after the other, as many as the rate makes.
TEST(SimBoard, AFastClockGivesAnEpochEverySecondOfItsTime) {
  BoardSimulator board({"--clock-rate", "20"});
  ASSERT_TRUE(board.ok()) << board.error();
  Port port(board.port());
  ASSERT_EQ(port.Ask("log COM2 RANGECMPB ontime 1"), kAccepted);
  std::vector<GNSS_NovatelMessage> epochs;
  const auto asked = std::chrono::steady_clock::now();
  port.Read(20.0, [&](const std::string& bytes) {
    epochs = FrameAll<GNSS_NovatelMessage>(bytes);
    // At twenty times the wall clock, 40 epochs take about 2 s. At normal speed they would take 40
    // s and miss the 20 s limit, so the 10 s bound below tells the two apart with room to spare.
    return epochs.size() >= 40;
  });
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  ASSERT_GE(epochs.size(), 40u);
  EXPECT_LT(took, 10.0);
  // Neighbours must differ by one second: a skipped epoch would show as 2 and a repeated one as 0.
  for (std::size_t i = 1; i < epochs.size(); ++i)
    EXPECT_NEAR(epochs[i].time.Timestamp_Double() - epochs[i - 1].time.Timestamp_Double(), 1.0, 1e-3) << i;
  ASSERT_EQ(port.Ask("unlogall"), kAccepted);
}

// "--position" tells where the captures' observations were made, to the
// millimetre: the bundled binary capture's first position log, the position
// written beside the RTCM 3 capture.
TEST(SimBoard, TellsWhereItsObservationsWereMade) {
  GNSS_Message_Type::Init();
  const char* bin = std::getenv("STATION_BINARY_DIR");
  const char* source = std::getenv("STATION_SOURCE_DIR");
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(source, nullptr);
  const std::string program = std::string(bin) + "/tools/board_simulator/board_simulator";
  const std::string data = std::string(source) + "/tools/board_simulator/data/";
  station_test::TempDir dir("sim-position");
  // Without options the expected place is read from the bundled capture itself; for the RTCM 3
  // capture it is written out here.
  const struct {
    std::vector<std::string> options;
    std::vector<double> where;  // ECEF metres
  } cases[] = {
      {{}, station_test::FirstBestposEcef(ReadFileBytes(data + "oemv_200911218.gps"))},
      {{"--capture", data + "GMSD7_20121014.rtcm3"}, {-3607668.515, 4147865.811, 3223722.695}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.where.size(), 3u);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back("--position");
    const std::string out = dir.file("out");
    ASSERT_EQ(station_test::RunProgram(argv, "", out), 0);
    double latitude = 0, longitude = 0, height = 0;
    // All three numbers must parse, or the zeros they start with would be converted as if they
    // were a position.
    ASSERT_EQ(std::sscanf(ReadFileBytes(out).c_str(), "%lf %lf %lf", &latitude, &longitude, &height), 3);
    const double a = 6378137.0, e2 = 6.69437999014e-3;
    const double lat = latitude * M_PI / 180, lon = longitude * M_PI / 180;
    // Converts latitude, longitude and height to earth-centred coordinates. a is the ellipsoid's
    // semi-major axis, e2 its squared eccentricity, and n the radius of curvature at this
    // latitude. At latitude 0 and longitude 0, n equals a and the first coordinate is simply a
    // plus the height.
    const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
    const std::vector<double> ecef = {(n + height) * std::cos(lat) * std::cos(lon), (n + height) * std::cos(lat) * std::sin(lon),
                                      (n * (1 - e2) + height) * std::sin(lat)};
    // The distance is in metres, so 0.001 is the promised millimetre.
    EXPECT_LT(station_test::Distance(ecef, c.where), 0.001) << ReadFileBytes(out);
  }
}

// A long run on a clock that makes a period no double holds (0.05 s of the
// wall clock, a second of the board's run twenty times as fast): every
// output still comes at a whole second of the board's time.
TEST(SimBoard, ScheduledLogsStayOnTheirMultiplesOverALongRun) {
  GNSS_Message_Type::Init();
  board_sim::LogSource logs;
  std::string error;
  const char* source = std::getenv("STATION_SOURCE_DIR");
  ASSERT_TRUE(logs.Load({std::string(source ? source : ".") + "/tools/board_simulator/data/oemv_200911218.gps"}, error));
  ASSERT_TRUE(logs.SynthesiseSky(error)) << error;
  // Static so that the clock function below can read it without a capture. The loop moves it by
  // hand, so no real time passes.
  static double now = 1797428000.25;
  ASSERT_TRUE(logs.RunClock(now, 20));
  board_sim::BoardOptions options;
  // Matches the clock rate of 20: a log asked for every second is due every 0.05 s of the wall
  // clock, which is one whole second of the board's time.
  options.periodScale = 1.0 / 20;
  options.clock = [] { return now; };
  board_sim::Board board(options, logs, nullptr, nullptr);
  const std::string command = "log COM2 GPZDA ontime 1\r\n";
  board.Receive(command.data(), command.size());
  std::string out;
  int seen = 0;
  for (int step = 0; step < 20000; ++step) {  // 1000 s of the wall clock
    // 0.05 has no exact binary form, so each step adds a small rounding error. A schedule that
    // summed up its periods in the same way could drift off the whole seconds over 20000 steps.
    now += 0.05;
    board.Poll(out);
    // Output is framed in batches of 1000 steps. The step count is a multiple of that, so the last
    // batch is checked too.
    if (step % 1000 != 999) continue;
    for (const auto& sentence : FrameAll<GNSS_NMEAMessage>(out)) {
      const std::string time = sentence.fields.size() > 1 ? sentence.fields[1] : "";
      // Looks at the last three characters of the time field. A missing or shorter field is
      // compared as it is and fails.
      EXPECT_EQ(time.substr(time.size() > 3 ? time.size() - 3 : 0), ".00") << sentence.raw;
      ++seen;
    }
    // Emptied after each batch, or its sentences would be counted again in the next.
    out.clear();
  }
  // About one sentence per step is due, so this allows for up to 1000 fewer. Without it, a board
  // that sent nothing would pass, as the loop above would have nothing to check.
  EXPECT_GE(seen, 19000);
}
