// The simulated modem as later tests lean on it: the answers to the
// commands the station sends, chained commands, the raw serial line that
// hears only at its own rate, and the script language of the controls.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim_modem.h"

using modem_sim::Modem;
using modem_sim::ModemOptions;

namespace {

// Feeds `input` at `speed` and returns everything the modem sends.
std::string Exchange(Modem& modem, const std::string& input, int speed = 0) {
  // One Receive takes the whole input, and one Poll collects what is due at that moment. An answer
  // the modem holds back is therefore missing from the result and stays pending.
  modem.Receive(input.data(), input.size(), speed);
  std::string out;
  modem.Poll(out);
  return out;
}

// Each line gets a CR LF before and after it, so {"+CSQ: 23,99", "OK"} becomes "\r\n+CSQ:
// 23,99\r\n\r\nOK\r\n".
std::string Answer(std::vector<std::string> lines) {
  std::string out;
  for (const std::string& line : lines) out += "\r\n" + line + "\r\n";
  return out;
}

TEST(SimModem, AnswersTheStationsCommands) {
  Modem modem(ModemOptions{}, nullptr);
  struct Case {
    const char* command;
    std::vector<std::string> answer;
  };
  // The cases share one modem, so their order matters: AT+CGREG=2 changes what the next AT+CGREG?
  // reports, and the QNVFW write turns the value read back from 01 to 00. A chained line ends with
  // a single OK; when a part fails, the answers before it still stand and ERROR closes the line.
  const Case cases[] = {
      {"AT", {"OK"}},
      {"ATE0Q0V1", {"OK"}},
      {"AT+CPIN?", {"+CPIN: READY", "OK"}},
      {"AT+CSQ", {"+CSQ: 23,99", "OK"}},
      {"AT+CGREG?", {"+CGREG: 0,1", "OK"}},
      {"AT+CGREG=2", {"OK"}},
      {"AT+CGREG?", {"+CGREG: 2,1,\"1A2B\",\"01C3D4E5\",7", "OK"}},
      {"AT+COPS=3,0;+COPS?;+COPS=3,2;+COPS?", {"+COPS: 0,0,\"Simulated Mobile\",7", "+COPS: 0,2,\"00101\",7", "OK"}},
      {"AT+CGPADDR=1", {"+CGPADDR: 1,\"10.64.1.2\"", "OK"}},
      {"AT+CIMI", {"001010123456789", "OK"}},
      {"AT+QNVFR=\"/nv/item_files/modem/mmode/operator_name\"", {"+QNVFR: 01", "OK"}},
      {"AT+QNVFW=\"/nv/item_files/modem/mmode/operator_name\",00", {"OK"}},
      {"AT+QNVFR=\"/nv/item_files/modem/mmode/operator_name\"", {"+QNVFR: 00", "OK"}},
      {"AT+CSQ;+NOSUCH", {"+CSQ: 23,99", "ERROR"}},
      {"ATD*99#", {"ERROR"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Exchange(modem, std::string(c.command) + "\r\n"), Answer(c.answer)) << c.command;

  std::string note;
  // Comes after the table because the same modem answered READY to AT+CPIN? there.
  ASSERT_TRUE(modem.Control("sim absent", note));
  EXPECT_EQ(Exchange(modem, "AT+CPIN?\r"), Answer({"+CME ERROR: 10"}));
  EXPECT_EQ(Exchange(modem, "garbage\r"), "");  // not a command: no answer
}

TEST(SimModem, RawLineHearsOnlyAtItsRate) {
  ModemOptions options;
  options.raw = true;
  options.baud = 460800;
  Modem modem(options, nullptr);
  EXPECT_EQ(Exchange(modem, "AT\r\n", 115200), "");
  EXPECT_EQ(Exchange(modem, "AT+IPR?\r\n", 460800), Answer({"+IPR: 460800", "OK"}));
  // The new rate holds from after its OK.
  EXPECT_EQ(Exchange(modem, "AT+IPR=115200\r\n", 460800), Answer({"OK"}));
  // The line already runs at 115200 here, so a command at the old rate goes unheard.
  EXPECT_EQ(Exchange(modem, "AT&W\r\n", 460800), "");
  EXPECT_EQ(Exchange(modem, "AT&W\r\n", 115200), Answer({"OK"}));
  // A refused rate leaves the line at 115200, where the next exchange is still answered.
  EXPECT_EQ(Exchange(modem, "AT+IPR=12345\r\n", 115200), Answer({"ERROR"}));
  // "+++" is no command; the next one is heard.
  EXPECT_EQ(Exchange(modem, "+++\r\n+++\r\nAT\r\n", 115200), Answer({"OK"}));
}

TEST(SimModem, ScriptsAndControls) {
  std::FILE* record = std::tmpfile();
  Modem modem(ModemOptions{}, record);
  std::string note;
  // A bar separates the steps. "@raw" sends its text without the CR LF frame, "@data 3" holds the
  // script until three bytes have come, and the escapes yield a literal bar and "!" (0x21).
  ASSERT_TRUE(modem.Control("answer AT+X first|@raw > |@data 3|second\\|half\\x21|OK", note));
  EXPECT_EQ(Exchange(modem, "AT+X\r"), "\r\nfirst\r\n> ");
  EXPECT_EQ(Exchange(modem, "ab"), "");  // waits for its three bytes
  // The "c" completes "abc" and lets the script finish; the rest of the same input is then read as
  // a command, which gives the second OK.
  EXPECT_EQ(Exchange(modem, "cAT\r"), Answer({"second|half!", "OK", "OK"}));
  ASSERT_TRUE(modem.Control("forget AT+X", note));
  EXPECT_EQ(Exchange(modem, "AT+X\r"), Answer({"ERROR"}));

  ASSERT_TRUE(modem.Control("send @fill 30|+CMTI: \"SM\",1|body", note));
  // The fill runs through the 26 letters and starts again, so 30 bytes end in "ABCD". It carries
  // no frame, unlike the two lines after it.
  EXPECT_EQ(Exchange(modem, ""), "ABCDEFGHIJKLMNOPQRSTUVWXYZABCD" + Answer({"+CMTI: \"SM\",1", "body"}));
  EXPECT_EQ(Exchange(modem, "AT+CMGS=9\r"), "\r\n> ");
  // The byte 0x1A ends the message body and is not part of the recorded text.
  EXPECT_EQ(Exchange(modem, "0011\x1A"), Answer({"+CMGS: 1", "OK"}));

  ASSERT_TRUE(modem.Control("silent on", note));
  EXPECT_EQ(Exchange(modem, "AT\r"), "");
  ASSERT_TRUE(modem.Control("echo on", note));
  ASSERT_TRUE(modem.Control("silent off", note));
  EXPECT_EQ(Exchange(modem, "AT\r"), "AT\r" + Answer({"OK"}));
  ASSERT_TRUE(modem.Control("delay 30", note));
  // The delay holds back the answer but not the echo.
  EXPECT_EQ(Exchange(modem, "AT\r"), "AT\r");  // the answer comes half a minute later
  EXPECT_GT(modem.NextDue(60), 29.0);

  EXPECT_FALSE(modem.Control("send @nosuch", note));
  EXPECT_FALSE(modem.Control("cgreg 6", note));
  EXPECT_FALSE(modem.Control("nonsense", note));

  // The modem wrote to this same stream, so it must be repositioned before it can be read.
  std::rewind(record);
  std::string text;
  for (int c; (c = std::fgetc(record)) != EOF;) text += static_cast<char>(c);
  EXPECT_NE(text.find(" BODY 0011\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" DATA abc\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" CMD AT+CMGS=9\n"), std::string::npos) << text;
  std::fclose(record);
}

}  // namespace
