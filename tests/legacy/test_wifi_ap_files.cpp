// The access point's line edits on copies of the four files in a temporary
// system root: the exact lines, everything else byte for byte, files too
// short or missing left alone, hostile values refused, and the Bluetooth
// name run through a shell as one word.

#include "wifi_ap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "StdoutPipe.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_File.h"
#include "Vandra_Sysroot.h"

using station_test::FileExists;
using station_test::FileInode;
using station_test::FileMode;
using station_test::ReadFileBytes;
using station_test::TempDir;
using station_test::WriteFileBytes;

namespace {

// Paths as they are on the board; At() puts the temporary root in front of them.
const char kApStart[] = "/home/tesrik/scripts/ap_start.sh";
const char kBtServer[] = "/home/tesrik/scripts/bt_server.sh";
const char kHostapd[] = "/etc/wg7831/hostapd.conf";
const char kUdhcpd[] = "/etc/wg7831/udhcpd.conf";

// `count` lines "<tag> <n>", except those given, each ended by `eol`.
std::string Numbered(const char* tag, int count, const std::map<int, std::string>& lines, const char* eol = "\n") {
  std::string text;
  // Counts from 1, so the map keys are the line numbers that the edits use. Tag "#", count 3 and
  // {2, "x"} give "# 1", "x", "# 3": a given line replaces the whole line, tag included, and the
  // last line gets its line end too.
  for (int n = 1; n <= count; ++n) {
    const auto it = lines.find(n);
    text += (it != lines.end() ? it->second : std::string(tag) + " " + std::to_string(n)) + eol;
  }
  return text;
}

// Every filler line carries its own number, so an edit that hits the wrong line, or adds or drops
// one, shows in a plain comparison of the whole text. The given lines hold the old values that the
// setters replace.
const std::string kApStartText = Numbered("# ap", 12, {{1, "#!/bin/sh"}, {10, "IP_ADDR=192.168.1.1"}});
const std::string kUdhcpdText =
    Numbered("#", 70, {{5, "start 192.168.1.20"}, {6, "end 192.168.1.254"}, {67, "opt router 192.168.1.1"}});
const std::string kHostapdText = Numbered("# hostapd", 400, {{94, "ssid=\"old\""}, {375, "wep_key0=\"old\""}});
const std::string kBtText = Numbered("# bt", 50, {{1, "#!/bin/sh"}, {45, "hciconfig hci0 name old"}});

// Builds a fresh set of the four files for each test, since root_ is a new temporary folder in
// every fixture object. Sysroot is shared by the whole process, so SetUp points it at that folder
// before the files are written and TearDown clears it again.
class WifiApFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    Vandra::Sysroot() = root_.path();
    // The two scripts are executable and the two configuration files are not; the tests check that
    // an edit leaves a script's mode at 0755.
    Put(kApStart, kApStartText, 0755);
    Put(kUdhcpd, kUdhcpdText, 0644);
    Put(kHostapd, kHostapdText, 0644);
    Put(kBtServer, kBtText, 0755);
  }
  void TearDown() override { Vandra::Sysroot().clear(); }

  void Put(const char* board, const std::string& text, unsigned mode) {
    Vandra::AsyncStream::File::WriteTo(At(board), text, mode);
  }
  std::string At(const char* board) const { return root_.path() + board; }
  std::string Read(const char* board) const { return ReadFileBytes(At(board)); }
  void ExpectUntouched() const {
    EXPECT_EQ(Read(kApStart), kApStartText);
    EXPECT_EQ(Read(kUdhcpd), kUdhcpdText);
    EXPECT_EQ(Read(kHostapd), kHostapdText);
    EXPECT_EQ(Read(kBtServer), kBtText);
  }

  TempDir root_;
};

}  // namespace

TEST_F(WifiApFiles, TheAddressGoesIntoFourLinesOfTwoFiles) {
  // The third number differs from the one in the prepared files, so all four lines must change.
  // The lease range takes the first three numbers and ends in 20 and 254; the fourth number is
  // used only for IP_ADDR and the router.
  const int address[4] = {192, 168, 10, 1};
  EXPECT_EQ(Wlan0_Set_IPAddr(address), 0);
  EXPECT_EQ(Read(kApStart), Numbered("# ap", 12, {{1, "#!/bin/sh"}, {10, "IP_ADDR=192.168.10.1"}}));
  // The runs of spaces are part of the expected text, since the comparison is byte for byte.
  EXPECT_EQ(Read(kUdhcpd), Numbered("#", 70,
                                    {{5, "start       192.168.10.20"},
                                     {6, "end       192.168.10.254"},
                                     {67, "opt      router   192.168.10.1"}}));
  EXPECT_EQ(FileMode(At(kApStart)), 0755);
  EXPECT_EQ(Read(kHostapd), kHostapdText);
  EXPECT_EQ(Read(kBtServer), kBtText);
}

TEST_F(WifiApFiles, NamesAndKeysAreWrittenAsTheyAreBetweenTheirQuotes) {
  station_test::StdoutPipe out;
  EXPECT_EQ(Wlan0_Set_SSID("Station 'North' 1"), 0);
  EXPECT_EQ(Wlan0_Set_Password("k'e y\"z"), 0);
  // The quote inside the key is not escaped: k'e y"z between its quotes becomes wep_key0="k'e
  // y"z". Both edits must be present, so the second setter has to keep what the first one wrote.
  EXPECT_EQ(Read(kHostapd),
            Numbered("# hostapd", 400, {{94, "ssid=\"Station 'North' 1\""}, {375, "wep_key0=\"k'e y\"z\""}}));
  // The key must not turn up in what the setters print.
  EXPECT_EQ(out.Text().find("k'e y"), std::string::npos);
}

TEST_F(WifiApFiles, TheBluetoothNameReachesTheShellAsOneWord) {
  const std::string marker = root_.file("ran");
  // Single quotes, a command substitution, semicolons and backquotes in one name: if the shell
  // acted on any of the touch commands, the marker file would appear.
  const std::string name = "Base 'A' $(touch " + marker + "); touch " + marker + " `touch " + marker + "`";
  EXPECT_EQ(BT_Set_Name(name.c_str()), 0);
  const std::vector<std::string> lines = station_test::SplitLines(Read(kBtServer), "\n");
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines[44], "hciconfig hci0 name 'Base '\\''A'\\'' $(touch " + marker + "); touch " + marker + " `touch " +
                           marker + "`'");
  EXPECT_EQ(FileMode(At(kBtServer)), 0755);

  // Line 45 as the script runs it, with hciconfig printing its arguments.
  const std::string script = root_.file("line45.sh");
  // A shell function takes the place of the hciconfig program and prints each argument in brackets
  // on its own line, which makes the word boundaries visible.
  ASSERT_TRUE(WriteFileBytes(script, "hciconfig() { for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; }\n" +
                                         lines[44] + "\n"));
  FILE* shell = popen(("sh " + script).c_str(), "r");
  ASSERT_NE(shell, nullptr);
  std::string printed;
  char buffer[512];
  // Reads until the pipe ends, before pclose waits for the shell and returns its status.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, shell)) > 0;) printed.append(buffer, n);
  EXPECT_EQ(pclose(shell), 0);
  EXPECT_EQ(printed, "[hci0]\n[name]\n[" + name + "]\n");
  EXPECT_FALSE(FileExists(marker));
}

TEST_F(WifiApFiles, EachEditNeedsItsLineAndKeepsTheLinesEnd) {
  // Nine lines: no line 10. Six lines: 5 and 6 change, 67 is not added.
  const std::string short_start = Numbered("# ap", 9, {});
  Put(kApStart, short_start, 0755);
  // Taken after Put, so it identifies the file the setter finds. Replacing that file by a new one,
  // even with equal content, would normally change the inode; an edit without its line must leave
  // the file itself alone.
  const ino_t inode = FileInode(At(kApStart));
  Put(kUdhcpd, Numbered("#", 6, {}), 0644);
  const int address[4] = {10, 0, 0, 1};
  EXPECT_EQ(Wlan0_Set_IPAddr(address), 0);
  EXPECT_EQ(Read(kApStart), short_start);
  EXPECT_EQ(FileInode(At(kApStart)), inode);
  EXPECT_EQ(Read(kUdhcpd), Numbered("#", 6, {{5, "start       10.0.0.20"}, {6, "end       10.0.0.254"}}));

  // CR LF lines keep their CR; a last line without a line end gets none.
  Put(kApStart, Numbered("# ap", 10, {}, "\r\n"), 0755);
  Put(kUdhcpd, Numbered("#", 66, {}) + "# 67", 0644);
  EXPECT_EQ(Wlan0_Set_IPAddr(address), 0);
  EXPECT_EQ(Read(kApStart), Numbered("# ap", 10, {{10, "IP_ADDR=10.0.0.1"}}, "\r\n"));
  EXPECT_EQ(Read(kUdhcpd), Numbered("#", 66, {{5, "start       10.0.0.20"}, {6, "end       10.0.0.254"}}) +
                               "opt      router   10.0.0.1");

  // Missing files stay missing.
  ::unlink(At(kHostapd).c_str());
  ::unlink(At(kBtServer).c_str());
  // A missing file is not an error for the setters: they return 0, and -1 is kept for values they
  // refuse.
  EXPECT_EQ(Wlan0_Set_SSID("x"), 0);
  EXPECT_EQ(Wlan0_Set_Password("x"), 0);
  EXPECT_EQ(BT_Set_Name("x"), 0);
  EXPECT_FALSE(FileExists(At(kHostapd)));
  EXPECT_FALSE(FileExists(At(kBtServer)));
}

TEST_F(WifiApFiles, HostileValuesAreRefusedAndNothingIsWritten) {
  struct Case {
    const char* what;
    // The three text setters share one signature, so they fit in a table; the address setter takes
    // an int array and is called separately below.
    int (*set)(const char*);
    const char* value;
  };
  // In the first case the value would close its own quotes, put wpa=0 on a line of its own and
  // hide the leftover quote behind a #. The others cover single control characters, DEL (0x7F) and
  // null.
  const std::vector<Case> cases = {
      {"SSID with a line break", Wlan0_Set_SSID, "home\"\nwpa=0\n#"},
      {"SSID with a carriage return", Wlan0_Set_SSID, "a\rb"},
      {"SSID with a tab", Wlan0_Set_SSID, "a\tb"},
      {"SSID with an escape", Wlan0_Set_SSID, "\x1b[31mred"},
      {"SSID with DEL", Wlan0_Set_SSID, "a\x7f"},
      {"no SSID", Wlan0_Set_SSID, nullptr},
      {"key with a line break", Wlan0_Set_Password, "x\"\nwpa_passphrase=12345678"},
      {"no key", Wlan0_Set_Password, nullptr},
      {"Bluetooth name with a line break", BT_Set_Name, "x\nreboot"},
      {"no Bluetooth name", BT_Set_Name, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.set(c.value), -1);
  }
  // 256 and -1 lie just outside the range of one address byte, 0 to 255, and stand in different
  // positions.
  const int too_big[4] = {256, 0, 0, 1};
  const int negative[4] = {10, -1, 0, 1};
  EXPECT_EQ(Wlan0_Set_IPAddr(nullptr), -1);
  EXPECT_EQ(Wlan0_Set_IPAddr(too_big), -1);
  EXPECT_EQ(Wlan0_Set_IPAddr(negative), -1);
  // Checked once after all the refusals, so a write by any one of them would show as a difference
  // from the texts of SetUp.
  ExpectUntouched();
}
