// The modem status queries against the modem simulator, linked where the
// station looks for the modem's port (<root>/dev/ttyUSB2): what each query
// returns and logs for the answers a modem gives, the port that appears
// late, the diagnostic sequence and the close-on-failure callbacks.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AtChannel.h"
#include "AtTestSupport.h"
#include "ModemQueries.h"
#include "ModemSimulator.h"
#include "StdoutPipe.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"

using at_test::Clock;
using station_test::ModemSimulator;
using station_test::StdoutPipe;
using station_test::TempDir;

namespace {

// Each test gets a fresh root with its own dev directory, so the fixed name /dev/ttyUSB2 leads to
// a link the test controls. The channel is shared by the whole process, which is why the queries
// take no handle and each test has to close it.
class ModemQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    Vandra::Sysroot() = root.path();
    mkdir((root.path() + "/dev").c_str(), 0755);
  }
  // Runs after the test body's local simulator is destroyed and before root is, so no open channel
  // is carried into the next test.
  void TearDown() override { at_close(); }

  std::string Port() const { return root.path() + "/dev/ttyUSB2"; }

  // The simulator at <root>/dev/ttyUSB2, opened by serial_open.
  std::unique_ptr<ModemSimulator> Attach(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--link", Port()});
    std::unique_ptr<ModemSimulator> modem(new ModemSimulator(args));
    // These are EXPECT checks because an ASSERT can only return from a void function; a failed
    // start is reported and the caller goes on.
    EXPECT_TRUE(modem->ok()) << modem->error();
    EXPECT_GE(serial_open("/dev/ttyUSB2"), 0);
    return modem;
  }

  TempDir root{"modem-root"};
};

// One row: the controls prepare the simulator, result is what the query returns, and log is a
// piece of text that must appear on stdout.
struct QueryCase {
  const char* name;
  std::vector<std::string> controls;
  int (*query)();
  int result;
  const char* log;
};

// Lets a failing case print its name instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const QueryCase& c) { return os << c.name; }

class ModemQuery : public ModemQueries, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(ModemQuery, ReturnsTheNumberAndLogsWhatItRead) {
  const QueryCase& c = GetParam();
  std::vector<std::string> args;
  // Each control becomes its own option pair: {"csq 17 3"} turns into --control, "csq 17 3",
  // behind the --link pair that Attach puts in front.
  for (const std::string& control : c.controls) args.insert(args.end(), {"--control", control});
  auto modem = Attach(args);
  // Made after Attach, so the line that serial_open logs is not part of the captured text.
  StdoutPipe out;
  EXPECT_EQ(c.query(), c.result);
  const std::string log = out.ReadUntil(c.log);
  EXPECT_NE(log.find(c.log), std::string::npos) << log;
}

// One command line that selects each of the three name formats and reads the operator after each,
// so a full reply has three +COPS lines. The simulator's canned answers and the diagnostic test's
// command list use the same text, so it has to match what getOperator sends byte for byte.
const char kOperatorCommand[] = "AT+COPS=3,0;+COPS?;+COPS=3,1;+COPS?;+COPS=3,2;+COPS?";

// A canned "answer" holds the command and then its reply, with | between lines. In "cgreg 3 1" the
// first number picks the form of the answer and the second is the stat that the query returns. The
// area "1A2B" is logged in decimal as 6699 and the cell "01C3D4E5" in hexadecimal as 1C3D4E5; a
// field the answer lacks stays -1, which reads FFFFFFFF in hexadecimal. getOperator returns 0 even
// for ERROR, so only the logged text tells its cases apart.
const QueryCase kQueries[] = {
    {"SimReady", {}, getSimState, 1, "getSimState 1"},
    {"SimPin", {"sim pin"}, getSimState, 2, "getSimState 2"},
    {"SimNotInserted", {"sim absent"}, getSimState, 2, "getSimState return error"},
    {"SignalUnknownIsNotAFailure", {"csq 99 99"}, getSignalStrength, 99, "getSignalStrength 99, 99"},
    {"Signal", {"csq 17 3"}, getSignalStrength, 17, "getSignalStrength 17, 3"},
    {"SignalWithoutItsLine", {"answer AT+CSQ OK"}, getSignalStrength, -1, "getSignalStrength return error"},
    {"SignalError", {"answer AT+CSQ +CME ERROR: 100"}, getSignalStrength, -1, "getSignalStrength return error"},
    {"SignalNotANumber", {"answer AT+CSQ +CSQ: x,1|OK"}, getSignalStrength, -1, "getSignalStrength return error"},
    {"Radio", {"cfun 4"}, getRadioState, 4, "getRadioState 4"},
    // The five forms of the registration answer.
    {"RegistrationStatOnly", {"cgreg 1 5"}, getRegistrationState, 5,
     "getRegistrationState stat=5, lac=-1, cid=FFFFFFFF, networkType=FFFFFFFF"},
    {"RegistrationModeStat", {"cgreg 2 1"}, getRegistrationState, 1,
     "getRegistrationState stat=1, lac=-1, cid=FFFFFFFF, networkType=FFFFFFFF"},
    {"RegistrationStatArea", {"cgreg 3 1"}, getRegistrationState, 1,
     "getRegistrationState stat=1, lac=6699, cid=1C3D4E5, networkType=FFFFFFFF"},
    {"RegistrationModeStatArea", {"cgreg 4 5"}, getRegistrationState, 5,
     "getRegistrationState stat=5, lac=6699, cid=1C3D4E5, networkType=FFFFFFFF"},
    {"RegistrationWithTechnology", {"cgreg 5 1"}, getRegistrationState, 1,
     "getRegistrationState stat=1, lac=6699, cid=1C3D4E5, networkType=7"},
    {"RegistrationSixFields", {"answer AT+CGREG? +CGREG: 2,1,\"1A2B\",\"01C3D4E5\",7,9|OK"}, getRegistrationState,
     -1, "getRegistrationState return error"},
    {"RegistrationBadField", {"answer AT+CGREG? +CGREG: 2,x|OK"}, getRegistrationState, -1,
     "getRegistrationState return error"},
    {"OperatorThreeNames", {}, getOperator, 0, "getOperator Simulated Mobile, SimMobile, 00101"},
    {"OperatorTwoLines",
     {std::string("answer ") + kOperatorCommand + " +COPS: 0,0,\"Long\",7|+COPS: 0,1,\"Short\",7|OK"}, getOperator,
     0, "requestOperator must not return error when radio is on"},
    {"OperatorWithoutNames", {std::string("answer ") + kOperatorCommand + " +COPS: 0|+COPS: 0|+COPS: 0|OK"},
     getOperator, 0, "getOperator , , "},
    {"OperatorError", {std::string("answer ") + kOperatorCommand + " ERROR"}, getOperator, 0,
     "requestOperator must not return error when radio is on"},
};

// The case name becomes the test's suffix, so names must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Answers, ModemQuery, ::testing::ValuesIn(kQueries),
                         [](const ::testing::TestParamInfo<QueryCase>& info) { return info.param.name; });

// The address text goes into the caller's 46 bytes, never past them.
TEST_F(ModemQueries, RemoteAddressStaysInTheCallersBuffer) {
  auto modem = Attach();
  struct Case {
    std::string control;
    int result;
    std::string address;
  };
  // The longest text that fits: 45 characters and the terminating zero fill the 46 bytes exactly.
  const std::string longest(45, '1');
  const Case cases[] = {
      {"address 10.64.1.2", 1, "10.64.1.2"},
      {"address 2001:db8:85a3::8a2e:370:7334", 1, "2001:db8:85a3::8a2e:370:7334"},
      {"address " + longest, 1, longest},
      {"address " + longest + "1", -1, ""},  // 46 characters and the zero would not fit
      {"answer AT+CGPADDR=1 OK", -1, ""},
  };
  for (const Case& c : cases) {
    modem->Control(c.control);
    modem->Status();
    std::unique_ptr<char[]> buffer(new char[46]);
    // With no zero left in the buffer, the empty string expected after a failure proves that
    // getRemoteIP wrote the terminator itself.
    std::memset(buffer.get(), 'z', 46);
    EXPECT_EQ(getRemoteIP(buffer.get(), 46), c.result) << c.control;
    EXPECT_STREQ(buffer.get(), c.address.c_str()) << c.control;
  }
  EXPECT_EQ(getRemoteIP(nullptr, 46), -1);
}

// The modem's port appears three seconds late: one error line a second,
// then the channel works.
TEST_F(ModemQueries, PortThatAppearsLateIsWaitedFor) {
  Clock().Install();
  // Started without --link, so the port exists only under the simulator's own name until the
  // callback below links it.
  ModemSimulator modem;
  ASSERT_TRUE(modem.ok()) << modem.error();
  const std::string link = Port();
  const std::string target = modem.port();
  // The strings are captured by value, so the callback does not depend on this test's locals.
  // Tries one to three fail, the third pause creates the link, and the fourth try opens it.
  Clock().onPause = [link, target] {
    if (Clock().pauses.load() == 3) symlink(target.c_str(), link.c_str());
  };
  // Read before serial_open, because every pause moves this clock on by 1000 ms and the expected
  // stamps count from here.
  const std::int64_t start = Clock().wallMs.load();
  StdoutPipe out;
  EXPECT_GE(serial_open("/dev/ttyUSB2"), 0);
  EXPECT_EQ(Clock().pauses.load(), 3);

  std::string expected;
  for (int i = 0; i <= 3; ++i) {
    const std::int64_t ms = start + i * 1000;
    const time_t seconds = static_cast<time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%02d-%02d_%02d:%02d:%02d:%03d] ", local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms % 1000));
    expected += stamp + std::string(i < 3 ? "open device /dev/ttyUSB2 error for No such file or directory\n"
                                          : "open device /dev/ttyUSB2 correctly\n");
  }
  // The whole text is compared, so an extra, missing or wrongly stamped line fails too.
  EXPECT_EQ(out.ReadUntil("correctly\n"), expected);
  EXPECT_EQ(getSimState(), 1);
}

TEST_F(ModemQueries, DiagnosticSequenceRunsUntilTheModemHangsUp) {
  ModemSimulator modem({"--link", Port()});
  ASSERT_TRUE(modem.ok()) << modem.error();
  StdoutPipe out;
  // Needs a thread of its own, since Rild_Test1 opens the port itself and returns only once the
  // channel has closed.
  std::thread diagnostic(Rild_Test1);
  const std::vector<std::string> expected = {
      "ATE0Q0V1",  "ATI;+CSUB;+CVERSION", "AT+CGREG=2", "AT+CREG=2", "AT+CFUN?", "AT+CSQ", "AT+CGREG?",
      kOperatorCommand};
  // Not an ASSERT: returning early would destroy a thread that is still joinable, which ends the
  // process.
  EXPECT_TRUE(modem.WaitFor("CMD", expected.size()));
  // Waits for the last query's log line; seeing its command arrive is not enough, as hanging up
  // then could cut off the reply.
  out.ReadUntil("getOperator ");
  modem.Control("close");
  diagnostic.join();  // waitForClose returned
  EXPECT_EQ(modem.Commands(), expected);
  const std::string log = out.Text();
  EXPECT_NE(log.find("getRegistrationState stat=1, lac=6699, cid=1C3D4E5, networkType=7"), std::string::npos) << log;
  EXPECT_NE(log.find("AT channel closed"), std::string::npos) << log;
  EXPECT_EQ(getSignalStrength(), -1);  // closed for good
  // The count has not grown, so the query after the close failed without sending anything.
  EXPECT_EQ(modem.Commands().size(), expected.size());
}

TEST_F(ModemQueries, TimeOutClosesTheChannelWhenAsked) {
  Clock().Install();
  auto modem = Attach({"--silent"});
  at_set_on_timeout(onATTimeout, 1000);
  StdoutPipe out;
  at_test::Pending query(getSignalStrength);
  // The command must be out before the clock moves, so that the jump of 2000 falls within the wait
  // and passes its limit of 1000.
  ASSERT_TRUE(modem->WaitFor("CMD", 1));
  Clock().mono += 2000;
  EXPECT_EQ(query.Result(), -1);
  waitForClose();  // already closed: returns at once
  EXPECT_NE(out.ReadUntil("AT channel timeout; closing").find("AT channel timeout; closing"), std::string::npos);
  EXPECT_EQ(getRadioState(), -1);
  // AT+CSQ stands alone: getRadioState failed on the closed channel without reaching the modem.
  EXPECT_EQ(modem->Commands(), std::vector<std::string>{"AT+CSQ"});
}

TEST(ModemQueryHelpers, ReaperAndEcho) {
  const pid_t child = fork();
  // _exit skips the exit handlers and stdio buffers that the child inherited from the test
  // program.
  if (child == 0) _exit(0);
  // Repeated because the child may not have ended at the first call. kill with signal 0 still
  // succeeds on a zombie, so it fails only after the child has been reaped.
  ASSERT_TRUE(at_test::Eventually([child] {
    clean_up_child_process(SIGCHLD);
    return kill(child, 0) != 0;  // reaped: the pid is gone
  }));
  EXPECT_EQ(Rild_Test2(42), 42);
}

}  // namespace
