// The AT command channel against the modem simulator: scripted dialogues
// for every kind of command and every kind of answer, then the cases that
// need threads, clocks or the port's end: time-outs on the monotonic clock,
// a second sender, a send from the handler, closing, end of file, the
// split of long command lines and a reader that cannot start.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "AtChannel.h"
#include "AtChannelSeams.h"
#include "AtTestSupport.h"
#include "ModemSimulator.h"
#include "StdoutPipe.h"

using at_test::Clock;
using at_test::Pending;
using at_test::ReplyLines;
using at_test::Unsolicited;
using station_test::ModemSimulator;
using station_test::StdoutPipe;

namespace {

class AtChannel : public ::testing::Test {
 protected:
  void SetUp() override { signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { at_close(); }

  // Attaches the channel to the simulator's pty, once its controls so far
  // are in force.
  void Open(ModemSimulator& modem) {
    ASSERT_TRUE(modem.ok()) << modem.error();
    modem.Status();
    const int fd = at_test::OpenPort(modem.port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(at_open(fd, Unsolicited::Handler), 0);
  }

  // A seqpacket socket pair: the simulator gets one end as its port, the
  // channel the other, so each write of the channel is one record.
  void OpenOnSocket(std::unique_ptr<ModemSimulator>& modem, std::vector<std::string> args) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    args.insert(args.begin(), {"--fd", "3"});
    modem.reset(new ModemSimulator(args, sv[1]));
    close(sv[1]);
    ASSERT_TRUE(modem->ok()) << modem->error();
    modem->Status();
    ASSERT_EQ(at_open(sv[0], Unsolicited::Handler), 0);
  }

  // A command that waits for its answer when the modem hangs up the port.
  std::unique_ptr<Pending> HangUpDuringACommand(std::unique_ptr<ModemSimulator>& modem) {
    OpenOnSocket(modem, {"--silent"});
    auto command = std::make_unique<Pending>([] { return at_send_command("AT+CSQ", nullptr); });
    EXPECT_TRUE(modem->WaitFor("CMD", 1));
    modem->Control("close");
    return command;
  }
};

std::atomic<int> g_timeouts{0};
void CountTimeout() { ++g_timeouts; }
std::atomic<int> g_readerClosed{0};
void CountReaderClosed() { ++g_readerClosed; }

// One command and what the modem answers to it.
struct Dialogue {
  const char* name;
  std::vector<std::string> controls;  // to the simulator first
  const char* command;
  int kind;            // the sender: 0 at_send_command, 1 numeric, 2 singleline, 3 multiline, else full
  const char* prefix;
  const char* pdu;     // kind 2: a message body for the prompt
  const char* raw;     // kind 2: data for after CONNECT
  int result;
  int ok;
  const char* finalLine;
  std::vector<std::string> lines;
  std::vector<std::string> unsolicited;
  const char* log;       // a text the channel's log must show ("" for none)
  const char* received;  // BODY or DATA the modem must have read ("" for none)
};

std::ostream& operator<<(std::ostream& os, const Dialogue& d) { return os << d.name; }

class AtDialogue : public AtChannel, public ::testing::WithParamInterface<Dialogue> {};

int Send(const Dialogue& d, AtReply** reply) {
  switch (d.kind) {
    case AT_KIND_NO_RESULT:
      return at_send_command(d.command, reply);
    case AT_KIND_NUMERIC:
      return at_send_command_numeric(d.command, reply);
    case AT_KIND_SINGLELINE:
      if (d.pdu != nullptr) return at_send_command_sms(d.command, d.pdu, d.prefix, reply);
      if (d.raw != nullptr) return at_send_command_raw(d.command, d.raw, std::strlen(d.raw), d.prefix, reply);
      return at_send_command_singleline(d.command, d.prefix, reply);
    case AT_KIND_MULTILINE:
      return at_send_command_multiline(d.command, d.prefix, reply);
    default:
      return at_send_command_full(d.command, d.kind, d.prefix, nullptr, 0, reply);
  }
}

TEST_P(AtDialogue, EndsWithTheFinalLineAndSortsTheLines) {
  const Dialogue& d = GetParam();
  at_test::InstallNoPauses();
  ModemSimulator modem;
  for (const std::string& c : d.controls) modem.Control(c);
  StdoutPipe out;
  Open(modem);

  AtReply* reply = nullptr;
  EXPECT_EQ(Send(d, &reply), d.result);
  if (d.finalLine == nullptr) {
    EXPECT_EQ(reply, nullptr);
  } else {
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->ok, d.ok);
    EXPECT_STREQ(reply->final_line, d.finalLine);
    EXPECT_EQ(ReplyLines(reply), d.lines);
  }
  at_response_free(reply);
  Unsolicited::WaitFor(d.unsolicited.size(), 2);
  EXPECT_EQ(Unsolicited::Lines(), d.unsolicited);
  if (d.log[0] != '\0') EXPECT_NE(out.ReadUntil(d.log).find(d.log), std::string::npos) << out.Text();
  if (d.received[0] != '\0') {
    const char* kind = d.pdu != nullptr ? "BODY" : "DATA";
    ASSERT_TRUE(modem.WaitFor(kind, 1));
    EXPECT_EQ(modem.Bytes(kind), std::vector<std::string>{d.received});
  }
}

const Dialogue kDialogues[] = {
    {"NoResultInfoLineGoesToTheHandler", {}, "AT+CPIN?", 0, nullptr, nullptr, nullptr, 0, 1, "OK", {},
     {"+CPIN: READY"}, "AT> AT+CPIN?", ""},
    {"SingleLineKeepsItsLine", {"csq 17 3"}, "AT+CSQ", 2, "+CSQ:", nullptr, nullptr, 0, 1, "OK", {"+CSQ: 17,3"},
     {}, "AT< +CSQ: 17,3", ""},
    {"SingleLineWithoutItsLineIsUnusable", {"answer AT+CSQ OK"}, "AT+CSQ", 2, "+CSQ:", nullptr, nullptr, -6, 0,
     nullptr, {}, {}, "", ""},
    {"SingleLineSecondLineGoesToTheHandler", {"answer AT+CSQ RING|+CSQ: 1,2|+CSQ: 3,4|OK"}, "AT+CSQ", 2, "+CSQ:",
     nullptr, nullptr, 0, 1, "OK", {"+CSQ: 1,2"}, {"RING", "+CSQ: 3,4"}, "", ""},
    {"NumericKeepsTheFirstDigitLine", {"answer AT+CGSN ABC|867530901234567|42|OK"}, "AT+CGSN", 1, nullptr, nullptr,
     nullptr, 0, 1, "OK", {"867530901234567"}, {"ABC", "42"}, "", ""},
    {"NumericWithoutDigitLineIsUnusable", {"answer AT+CGSN IMEI|OK"}, "AT+CGSN", 1, nullptr, nullptr, nullptr, -6,
     0, nullptr, {}, {"IMEI"}, "", ""},
    {"MultilineKeepsEveryPrefixLine", {}, "AT+COPS=3,0;+COPS?;+COPS=3,1;+COPS?", 3, "+COPS:", nullptr, nullptr, 0,
     1, "OK", {"+COPS: 0,0,\"Simulated Mobile\",7", "+COPS: 0,1,\"SimMobile\",7"}, {}, "", ""},
    {"MultilineEmptyPrefixKeepsEveryLine", {}, "ATI", 3, "", nullptr, nullptr, 0, 1, "OK",
     {"Simulated LTE modem", "SIM-LTE", "Revision: SIM01R01A01"}, {}, "", ""},
    {"CmeErrorKeptWhole", {"sim absent"}, "AT+CPIN?", 2, "+CPIN:", nullptr, nullptr, 0, 0, "+CME ERROR: 10", {}, {},
     "", ""},
    {"ErrorEndsWithoutSuccess", {}, "AT+NOSUCH", 0, nullptr, nullptr, nullptr, 0, 0, "ERROR", {}, {}, "", ""},
    {"CmsErrorEndsWithoutSuccess", {"answer AT+CMGD=1 +CMS ERROR: 321"}, "AT+CMGD=1", 0, nullptr, nullptr, nullptr,
     0, 0, "+CMS ERROR: 321", {}, {}, "", ""},
    {"NoCarrierEndsWithoutSuccess", {"answer ATD*99# NO CARRIER"}, "ATD*99#", 0, nullptr, nullptr, nullptr, 0, 0,
     "NO CARRIER", {}, {}, "", ""},
    {"FotaEndIsSuccess", {"answer AT+QFOTADL=x +QIND: \"FOTA\",\"END\",0"}, "AT+QFOTADL=x", 0, nullptr, nullptr,
     nullptr, 0, 1, "+QIND: \"FOTA\",\"END\",0", {}, {}, "", ""},
    {"ConnectWithoutDataIsSuccess", {"answer ATD*99# CONNECT 150000000"}, "ATD*99#", 0, nullptr, nullptr, nullptr,
     0, 1, "CONNECT 150000000", {}, {}, "", ""},
    {"CmtiTakesTheNextLineWhateverItIs", {"answer AT+CSQ +CMTI: \"SM\",3|OK|+CSQ: 9,9|OK"}, "AT+CSQ", 2, "+CSQ:",
     nullptr, nullptr, 0, 1, "OK", {"+CSQ: 9,9"}, {"+CMTI: \"SM\",3 / OK"}, "", ""},
    {"MessageBodyAtThePrompt", {}, "AT+CMGS=12", 2, "+CMGS:", "0011000B91", nullptr, 0, 1, "OK", {"+CMGS: 1"}, {},
     "AT> 0011000B91^Z", "0011000B91"},
    {"BarePromptWithoutBodyIsALine", {"answer AT+CMGW @raw > |@sleep 0.2|OK"}, "AT+CMGW", 0, nullptr, nullptr,
     nullptr, 0, 1, "OK", {}, {"> "}, "AT< > ", ""},
    {"RawDataAfterConnect", {"answer AT+QISEND=5 CONNECT|@data 5|+QISEND: 5|OK"}, "AT+QISEND=5", 2, "+QISEND:",
     nullptr, "hello", 0, 1, "OK", {"+QISEND: 5"}, {}, "", "hello"},
    {"OverlongLineDroppedNextLineRead", {"answer AT+CSQ @fill 8192|+CSQ: 4,5|OK"}, "AT+CSQ", 2, "+CSQ:", nullptr,
     nullptr, 0, 1, "OK", {"+CSQ: 4,5"}, {}, "ERROR: Input line exceeded buffer", ""},
    {"ZeroBytesFromThePortDropped", {"answer AT+CSQ @raw \\x00+CSQ: \\x00\\x006,7|OK"}, "AT+CSQ", 2, "+CSQ:",
     nullptr, nullptr, 0, 1, "OK", {"+CSQ: 6,7"}, {}, "", ""},
    {"UnknownKindGoesToTheHandler", {"answer AT+X X1|OK"}, "AT+X", 7, "X", nullptr, nullptr, 0, 1, "OK", {}, {"X1"},
     "Unsupported AT command type 7", ""},
};

INSTANTIATE_TEST_SUITE_P(Dialogues, AtDialogue, ::testing::ValuesIn(kDialogues),
                         [](const ::testing::TestParamInfo<Dialogue>& info) { return info.param.name; });

// The modem never answers: the wait ends after 6 s of the monotonic clock
// whatever the system clock does meanwhile, the late OK reaches the handler
// and the channel goes on.
TEST_F(AtChannel, TimeOutRunsOnTheMonotonicClockAndTheChannelGoesOn) {
  Clock().Install();
  at_set_on_timeout(CountTimeout, 0);
  ModemSimulator modem({"--silent"});
  Open(modem);

  Pending command([] { return at_send_command("AT+CSQ", nullptr); });
  ASSERT_TRUE(modem.WaitFor("CMD", 1));
  Clock().wallMs += 24 * 3600 * 1000LL;  // the system clock jumps a day ahead
  EXPECT_TRUE(command.Waiting());
  Clock().mono += 5999;
  Clock().wallMs -= 48 * 3600 * 1000LL;  // and two days back
  EXPECT_TRUE(command.Waiting());
  Clock().mono += 1;
  EXPECT_EQ(command.Result(), AT_ERROR_TIMEOUT);
  EXPECT_EQ(g_timeouts.load(), 1);

  modem.Control("send OK");
  ASSERT_TRUE(Unsolicited::WaitFor(1));
  EXPECT_EQ(Unsolicited::Lines(), std::vector<std::string>{"OK"});
  modem.Control("silent off");
  modem.Status();
  AtReply* reply = nullptr;
  EXPECT_EQ(at_send_command_singleline("AT+CSQ", "+CSQ:", &reply), AT_OK);
  EXPECT_EQ(ReplyLines(reply), std::vector<std::string>{"+CSQ: 23,99"});
  at_response_free(reply);
}

// A time-out of 4500 ms waits 5 s; the default set by at_set_on_timeout
// applies to every command after it.
TEST_F(AtChannel, TimeOutIsWholeSecondsPastTheMilliseconds) {
  Clock().Install();
  ModemSimulator modem({"--silent"});
  Open(modem);
  at_set_on_timeout(nullptr, 4500);
  Pending command([] { return at_send_command("AT", nullptr); });
  ASSERT_TRUE(modem.WaitFor("CMD", 1));
  Clock().mono += 4999;
  EXPECT_TRUE(command.Waiting());
  Clock().mono += 1;
  EXPECT_EQ(command.Result(), AT_ERROR_TIMEOUT);
}

// On the real clocks a short default still ends the wait.
TEST_F(AtChannel, TimeOutOnTheRealClock) {
  ModemSimulator modem({"--silent"});
  Open(modem);
  at_set_on_timeout(nullptr, 1);  // waits one second
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(at_send_command("AT", nullptr), AT_ERROR_TIMEOUT);
  // The channel counts its deadlines in whole milliseconds of the monotonic
  // clock, so its second may end up to a millisecond before this clock's.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(999));
}

TEST_F(AtChannel, SecondSenderIsRefusedAndNothingIsWritten) {
  Clock().Install();
  ModemSimulator modem({"--silent"});
  Open(modem);
  Pending first([] { return at_send_command("AT+CSQ", nullptr); });
  ASSERT_TRUE(modem.WaitFor("CMD", 1));
  AtReply* reply = nullptr;
  EXPECT_EQ(at_send_command_singleline("AT+CPIN?", "+CPIN:", &reply), AT_ERROR_COMMAND_PENDING);
  EXPECT_EQ(reply, nullptr);
  Clock().mono += 6000;
  EXPECT_EQ(first.Result(), AT_ERROR_TIMEOUT);
  modem.Status();
  EXPECT_EQ(modem.Commands(), std::vector<std::string>{"AT+CSQ"});
}

std::atomic<int> g_fromHandler{1};
// The result is stored before the line is recorded: recording it wakes the
// test, which then reads the result.
void SendFromHandler(const char* line, const char* second) {
  g_fromHandler = at_send_command("AT", nullptr);
  Unsolicited::Handler(line, second);
}

TEST_F(AtChannel, SendFromTheHandlerIsRefused) {
  ModemSimulator modem;
  ASSERT_TRUE(modem.ok());
  ASSERT_EQ(at_open(at_test::OpenPort(modem.port()), SendFromHandler), 0);
  modem.Control("send RING");
  ASSERT_TRUE(Unsolicited::WaitFor(1));
  EXPECT_EQ(g_fromHandler.load(), AT_ERROR_INVALID_THREAD);
  // The channel itself is fine.
  EXPECT_EQ(at_send_command("AT", nullptr), AT_OK);
  EXPECT_EQ(modem.Commands(), std::vector<std::string>{"AT"});
}

TEST_F(AtChannel, ClosedChannelRefusesAndCloseEndsAWait) {
  EXPECT_EQ(at_send_command("AT", nullptr), AT_ERROR_CHANNEL_CLOSED);

  at_set_on_reader_closed(CountReaderClosed);
  ModemSimulator modem({"--control", "answer AT+CSQ +CSQ: 1,1"});  // and no final line
  StdoutPipe out;
  Open(modem);
  AtReply* reply = nullptr;
  Pending command([&reply] { return at_send_command_singleline("AT+CSQ", "+CSQ:", &reply); });
  out.ReadUntil("AT< +CSQ: 1,1");
  EXPECT_TRUE(command.Waiting());
  at_close();
  EXPECT_EQ(command.Result(), AT_ERROR_CHANNEL_CLOSED);
  ASSERT_NE(reply, nullptr);  // what was gathered, without a final line
  EXPECT_EQ(reply->final_line, nullptr);
  EXPECT_EQ(ReplyLines(reply), std::vector<std::string>{"+CSQ: 1,1"});
  at_response_free(reply);
  EXPECT_EQ(at_send_command("AT", nullptr), AT_ERROR_CHANNEL_CLOSED);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(g_readerClosed.load(), 0);  // closed by the station, not by the modem
}

TEST_F(AtChannel, EndOfFileWithReaderClosedCallbackEndsTheWait) {
  at_set_on_reader_closed(CountReaderClosed);
  std::unique_ptr<ModemSimulator> modem;
  StdoutPipe out;
  auto command = HangUpDuringACommand(modem);
  EXPECT_EQ(command->Result(), AT_ERROR_CHANNEL_CLOSED);
  // The reader wakes the sender before it calls the callback.
  EXPECT_TRUE(at_test::Eventually([] { return g_readerClosed.load() == 1; }));
  EXPECT_EQ(at_send_command("AT", nullptr), AT_ERROR_CHANNEL_CLOSED);
  const std::string log = out.ReadUntil("onReaderClosed");
  EXPECT_NE(log.find("atchannel: EOF reached"), std::string::npos) << log;
}

TEST_F(AtChannel, EndOfFileWithoutCallbackLeavesTheWaitToItsTimeOut) {
  Clock().Install();
  std::unique_ptr<ModemSimulator> modem;
  StdoutPipe out;
  auto command = HangUpDuringACommand(modem);
  const std::string log = out.ReadUntil("onReaderClosed");
  EXPECT_NE(log.find("atchannel: EOF reached"), std::string::npos) << log;
  EXPECT_TRUE(command->Waiting());
  Clock().mono += 6000;
  EXPECT_EQ(command->Result(), AT_ERROR_TIMEOUT);
}

// Short commands go out in one write with their CR, longer ones in two.
TEST_F(AtChannel, CommandOver62CharactersIsWrittenInTwo) {
  std::unique_ptr<ModemSimulator> modem;
  OpenOnSocket(modem, {});
  const std::string c62 = "AT+QTEST=" + std::string(53, '6');
  const std::string c63 = "AT+QTEST=" + std::string(54, '7');
  ASSERT_EQ(c62.size(), 62u);
  EXPECT_EQ(at_send_command(c62.c_str(), nullptr), AT_OK);
  EXPECT_EQ(at_send_command(c63.c_str(), nullptr), AT_OK);
  EXPECT_EQ(modem->Bytes("RX"), (std::vector<std::string>{c62 + "\r", c63, "\r"}));
  EXPECT_EQ(modem->Commands(), (std::vector<std::string>{c62, c63}));
}

TEST_F(AtChannel, FailedWriteEndsTheCommand) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(at_open(fds[0], Unsolicited::Handler), 0);  // its reading end: a write fails
  AtReply* reply = nullptr;
  EXPECT_EQ(at_send_command_singleline("AT+CSQ", "+CSQ:", &reply), AT_ERROR_WRITE);
  EXPECT_EQ(reply, nullptr);
  close(fds[1]);
}

TEST_F(AtChannel, ReaderThatCannotStartFailsTheOpening) {
  AtSeams seams;
  seams.startThread = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; };
  at_set_seams(seams);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  StdoutPipe out;
  EXPECT_EQ(at_open(fds[1], Unsolicited::Handler), -1);
  EXPECT_NE(out.ReadUntil("readerLoop create fail!").find("readerLoop create fail!"), std::string::npos);
  EXPECT_EQ(at_send_command("AT", nullptr), AT_ERROR_CHANNEL_CLOSED);
  close(fds[0]);
  close(fds[1]);  // the descriptor stayed the caller's
}

TEST(AtChannelLog, StampsLocalTimeAndCutsLongLines) {
  at_test::Clock().Install();
  const time_t seconds = static_cast<time_t>(at_test::Clock().wallMs.load() / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%02d-%02d_%02d:%02d:%02d:123] ", local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  StdoutPipe out;
  logd("AT< %s", "+CSQ: 1,2");
  logd("%s", std::string(5000, 'x').c_str());
  const std::string text = out.ReadUntil(std::string(4095 - std::strlen(stamp), 'x') + "\n");
  EXPECT_EQ(text, std::string(stamp) + "AT< +CSQ: 1,2\n" + stamp + std::string(4095 - std::strlen(stamp), 'x') + "\n");
}

}  // namespace
