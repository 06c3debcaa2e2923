// The older model's PPP dial-up in the sandbox: the modem simulator in raw
// byte mode on <root>/dev/ttyS5, a stand-in pppd that makes a tun device
// ppp0 with an address and stays in the foreground, stand-ins for chat,
// killall and the modem script, a fake pioA5 value file, real shared
// records in the sandbox's IPC namespace, and recorders for the Mobile
// flag, the forced route and the reboot.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileTree.h"
#include "LogCapture.h"
#include "ModemSimulator.h"
#include "NetworkBridgeRecorder.h"
#include "PowerBridgeRecorder.h"
#include "ProcessCount.h"
#include "SandboxRoot.h"
#include "StdoutPipe.h"
#include "T820Datacall.h"
#include "Tool.h"
#include "sharememory.h"
#include "shm_accessors.h"

namespace {

using station_test::CountProcesses;
using station_test::ModemSimulator;
using station_test::NetworkBridge;
using station_test::PowerBridge;
using station_test::PutFile;
using station_test::ReadFileBytes;
using station_test::WaitUntil;

// Drives the dial-up module from a configuration record to its published status. A test writes the
// record into shared memory, has the module take it up, and then advances time by calling the
// refresh timer's event directly, so no test waits for real minutes. Results are read where the
// module leaves them: the peer files, the modem's command list, the recorded script calls, the
// process table and the EC20 status record. Starting and stopping pppd runs on a separate thread,
// so those effects are polled for. The module's state is global, and each stage of the long
// watchdog test continues from the count and link state left by the one before.
const char kChatFile[] = "/etc/ppp/peers/quectel-chat-connect";
const char kPeerFile[] = "/etc/ppp/peers/quectel-pppd";

class T820DatacallTest : public station_test::SandboxRootTest {
 protected:
  void SetUp() override {
    SandboxRootTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the set-up would go on without a usable sandbox.
    if (HasFatalFailure()) return;
    // Both shared records have to exist before a test calls Block or Published, which go through
    // them.
    ASSERT_EQ(FirmwareCreatConfigShareMemory(), 0);
    ASSERT_EQ(FirmwareCreatMonitorShareMemory(), 0);
    Script("/etc/ppp/peers/gprs.sh", "\"$STATIOND_SYSROOT/bin/.record-call\" gprs.sh \"$@\"\n");
    Script("/bin/chat", "\"$STATIOND_SYSROOT/bin/.record-call\" chat \"$@\"\n");
    // The device is made only when ppp0 is missing, because a redial may find the one from the
    // previous run and a second add would fail. The final exec replaces the shell, so the pid the
    // module started is still the process it later has to end.
    Script("/bin/pppd",
           "\"$STATIOND_SYSROOT/bin/.record-call\" pppd \"$@\"\n"
           "if ! ip link show ppp0 >/dev/null 2>&1; then\n"
           "  ip tuntap add dev ppp0 mode tun && ip addr add 10.64.0.7/32 dev ppp0 && ip link set ppp0 up\n"
           "fi\n"
           "exec " + IdleAs("pppd") + "\n");
    PutFile(At("/sys/class/gpio/pioA5/value"), "1");
    // Short waits; the one after starting pppd lets its stand-in record.
    Datacall_Waits = {0.02, 0.05, 0.15, 0.01, 0.01, 0.01, 0.01, 0.2, 0.01};
    // The tests compare the recorders' whole lists, so anything recorded earlier is dropped here;
    // otherwise it would show up as an extra entry.
    PowerBridge::Take();
    NetworkBridge::TakeForced();
  }


  // Fills a complete record from zero, so a field not named here is 0, and snprintf cuts a text
  // that is too long for its array and still terminates it. The module does not see the record
  // until Datacall_Sharememory2Modules or Datacall_ConfigChange is called. The ASSERT leaves this
  // helper, not the test that called it.
  static void Block(int enable, int autoReboot, const std::string& apn, const std::string& user,
                    const std::string& password) {
    PPPDialConfig block{};
    block.Enable = static_cast<uint8_t>(enable);
    block.AutoReboot = static_cast<uint8_t>(autoReboot);
    std::snprintf(block.APN, sizeof block.APN, "%s", apn.c_str());
    std::snprintf(block.UserName, sizeof block.UserName, "%s", user.c_str());
    std::snprintf(block.PassWord, sizeof block.PassWord, "%s", password.c_str());
    ASSERT_EQ(FirmwareSetCorsPPPDialConfig(&block), 0);
  }
  static EC20Status Published() {
    EC20Status status{};
    FirmwareReadCorsEC20Status(&status);
    return status;
  }
  // Counts by whole-line equality, adding 1 for each match. "gprs.sh" therefore counts calls
  // without arguments, and a pppd call with one more option would not match "pppd call
  // quectel-pppd".
  int CallCount(const std::string& line) const {
    int n = 0;
    for (const std::string& call : station_test::SplitLines(Calls(), "\n")) n += call == line;
    return n;
  }
  // Runs the timer event n times on the calling thread without any pause. Counters are final when
  // it returns, but a redial that a tick set off may still be in progress, so its effects need
  // WaitUntil.
  static void Ticks(int n) {
    for (int i = 0; i < n; ++i) Datacall_State_Refresh_Timer_ExpireEvent();
  }
  // Waits for the switch thread started by the last change to finish: pppd
  // up with its ppp0, or pppd gone and "off" published.
  static bool Settled(bool running) {
    return WaitUntil([&] {
      if (running) return CountProcesses("pppd") == 1 && !GetIPAddress("ppp0").empty();
      return CountProcesses("pppd") == 0 && Published().EC20dialStatus == 0;
    });
  }
  // Counts the children of this test process that have ended but were not waited for. Names in
  // /proc that are not a positive number are skipped, since atoi gives 0 for them.
  static int Zombies() {
    int zombies = 0;
    for (const std::string& name : station_test::Entries("/proc")) {
      if (std::atoi(name.c_str()) <= 0) continue;
      const std::string stat = ReadFileBytes("/proc/" + name + "/stat");
      // The program name stands in parentheses and may itself hold spaces or a ")", so fields are
      // counted from the last one. In "812 (pppd) Z 700" that is index 9: the state is at 11 and
      // the parent's pid starts at 13.
      const std::size_t close = stat.rfind(')');
      if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z') continue;
      zombies += std::atoi(stat.c_str() + close + 4) == getpid();
    }
    return zombies;
  }
};

// The APN is the one variable part; the commented ABORT lines belong to the expected text because
// the file is compared byte for byte.
std::string ChatText(const std::string& apn) {
  return "# /etc/ppp/peers/quectel-chat-connect\n#ABORT \"BUSY\"\n#ABORT \"NO CARRIER\"\n#ABORT \"NO DIALTONE\"\n"
         "#ABORT \"ERROR\"\n#ABORT \"NO ANSWER\"\nTIMEOUT 10\n\"\" AT\nOK ATI;+CSUB;+CSQ;+CPIN?;+COPS?;+CGREG?;&D2\n"
         "# Insert the APN provided by your network operator, default apn is 3gnet\n"
         "OK AT+CGDCONT=1,\"IP\",\"" + apn + "\",,0,0\nOK ATD*99#\nCONNECT\n";
}

std::string PeerText(const std::string& user, const std::string& password) {
  // The null entry marks where the line with the user name and password goes, as it has to be
  // built from the arguments.
  const char* lines[] = {
      "# /etc/ppp/peers/quectel-pppd",
      "# Usage:root>pppd call quectel-pppd",
      "#Modem path, like /dev/ttyUSB3,/dev/ttyACM0, depend on your module, default path is /dev/ttyUSB3",
      "/dev/ttyS5 115200",
      nullptr,
      "# The chat script, customize your APN in this file",
      "connect 'chat -s -v -f /etc/ppp/peers/quectel-chat-connect'",
      "# The close script",
      "disconnect 'chat -s -v -f /etc/ppp/peers/quectel-chat-disconnect'",
      "# Hide password in debug messages", "hide-password", "# The phone is not required to authenticate",
      "noauth", "# Debug info from pppd", "debug", "# If you want to use the HSDPA link as your gateway",
      "defaultroute", "# pppd must not propose any IP address to the peer", "noipdefault", "# No ppp compression",
      "novj", "novjccomp", "persist", "noccp", "ipcp-accept-local", "ipcp-accept-remote", "local",
      "# For sanity, keep a lock on the serial line", "lock", "modem", "dump", "nodetach",
      "# Hardware flow control", "nocrtscts", "remotename 3gppp", "ipparam 3gppp", "ipcp-max-failure 30",
      "# Ask the peer for up to 2 DNS server addresses", "usepeerdns"};
  std::string text;
  int count = 0;
  for (const char* line : lines) {
    text += line == nullptr ? "user \"" + user + "\" password \"" + password + "\"" : std::string(line);
    text += "\n";
    ++count;
  }
  // Guards the table above: a forgotten comma would silently join two neighbouring literals and
  // give 38 lines. It is an EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_EQ(count, 39);
  return text;
}

TEST_F(T820DatacallTest, PeerFilesAreWrittenWholeAndOnlyFromCheckedValues) {
  Block(0, 0, "3gnet", "card", "p4ss word");
  Datacall_Sharememory2Modules();
  // The file already exists with other text and its own mode, so the comparisons below show that
  // both are replaced, not merely set when the file is new.
  PutFile(At(kPeerFile), "stale text that a failed rm would have kept\n");
  Datacall_RewritePPPDialConfigFile();
  EXPECT_EQ(ReadFileBytes(At(kChatFile)), ChatText("3gnet"));
  EXPECT_EQ(ReadFileBytes(At(kPeerFile)), PeerText("card", "p4ss word"));
  struct stat st{};
  ASSERT_EQ(stat(At(kPeerFile).c_str(), &st), 0);
  // The peer file carries the password, so nobody but its owner may read it; the chat script has
  // no secret and stays readable. The mask 0777 removes the file-type bits that stat puts in the
  // same field.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(At(kChatFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  struct Case {
    const char *apn, *user, *password, *field;
  };
  // Each refused value could leave its quoted place in the file: a quote closes the string early,
  // a backslash changes how the next character is read, and the line break in "pw\nlock" would
  // make "lock" an option line of its own.
  for (const Case& c : {Case{"3g\"net", "card", "pw", "APN"}, Case{"3gnet", "ca\\rd", "pw", "user name"},
                        Case{"3gnet", "card", "pw\"; reboot", "password"},
                        Case{"3gnet", "card", "pw\nlock", "password"}}) {
    Block(0, 0, c.apn, c.user, c.password);
    Datacall_Sharememory2Modules();
    station_test::StdoutPipe out;
    station_test::LogCapture log;
    Datacall_RewritePPPDialConfigFile();
    const std::string printed = out.Text();
    EXPECT_NE(printed.find(std::string("the ") + c.field + " holds"), std::string::npos) << printed;
    for (const std::string& value : {std::string(c.apn), std::string(c.user), std::string(c.password)}) {
      // "3gnet" and "card" are the acceptable values and are not looked for. Everything else is,
      // including the plain password "pw" of the first two cases, which must stay out of the
      // output even though another field was refused.
      if (value == "3gnet" || value == "card") continue;
      EXPECT_EQ(printed.find(value), std::string::npos);
      EXPECT_FALSE(log.Contains(value));
    }
    // A refusal must leave both files as the last accepted values wrote them, neither emptied nor
    // half replaced.
    EXPECT_EQ(ReadFileBytes(At(kChatFile)), ChatText("3gnet"));
    EXPECT_EQ(ReadFileBytes(At(kPeerFile)), PeerText("card", "p4ss word"));
  }
}

TEST_F(T820DatacallTest, ModemExchangesOnTheRawLine) {
  ModemSimulator modem({"--raw", "--link", At("/dev/ttyS5")});
  ASSERT_TRUE(modem.ok()) << modem.error();
  Datacall_Waits.exchange = 0.1;  // the modem answers well within this

  // The operator fix-up: only for the home codes, and only when the NV item
  // says "01".
  struct Fixup {
    const char *imsi, *nv;
    std::vector<std::string> commands;
  };
  const std::string read = "AT+QNVFR=\"/nv/item_files/modem/mmode/operator_name\"";
  const std::string write = "AT+QNVFW=\"/nv/item_files/modem/mmode/operator_name\",00";
  // Each condition that holds adds one command: 46002 stops after the IMSI, 46011 with "00" stops
  // after reading the item, and 46011 with "01" goes on to write it.
  for (const Fixup& f : {Fixup{"460110123456789", "01", {"AT", "AT+CIMI", read, write}},
                         Fixup{"460110123456789", "00", {"AT", "AT+CIMI", read}},
                         Fixup{"460020123456789", "01", {"AT", "AT+CIMI"}}}) {
    // The simulator's command list keeps growing, so the length before the exchange marks where
    // this case's own commands begin.
    const std::size_t before = modem.Commands().size();
    modem.Control(std::string("imsi ") + f.imsi);
    modem.Control(std::string("nv ") + f.nv);
    modem.Status();
    datacall.TelecomCheak();
    const std::vector<std::string> all = modem.Commands();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), f.commands) << f.imsi;
  }

  // Signal and SIM.
  modem.Control("answer AT+CPIN? @raw ab\\r");
  modem.Status();
  EXPECT_EQ(Datacall_ReadCSQ(), -1) << "three bytes of answer";
  modem.Control("forget");
  modem.Control("sim pin");
  modem.Status();
  // A locked SIM gives 0 together with sim_ready false, which keeps it apart from the -1 for an
  // answer that is too short to judge.
  EXPECT_EQ(Datacall_ReadCSQ(), 0);
  EXPECT_FALSE(datacall.state.sim_ready);
  modem.Control("sim ready");
  // A signal value of 99 means "not known", so this fixed answer sends Datacall_ReadCSQ into its
  // second attempt.
  modem.Control("answer AT+CSQ +CSQ: 99,99|OK");
  modem.Status();
  ClearCalls();
  const std::size_t before = modem.Commands().size();
  // Datacall_ReadCSQ blocks the test thread through both attempts, so the answer has to be changed
  // from another one. Waiting for before + 3 commands makes sure the first AT+CSQ was met with 99;
  // changed any earlier, it would return 20 at once and the modem script would never run.
  std::thread later([&] {
    modem.WaitFor("CMD", before + 3);  // AT, AT+CPIN?, the first AT+CSQ
    modem.Control("forget AT+CSQ");
    modem.Control("csq 20 99");
    modem.Status();
  });
  EXPECT_EQ(Datacall_ReadCSQ(), 20) << "99 asks once more after the modem script";
  later.join();
  EXPECT_TRUE(datacall.state.sim_ready);
  EXPECT_EQ(CallCount("gprs.sh"), 1);
  const std::vector<std::string> all = modem.Commands();
  // The second attempt starts with AT again but does not repeat the SIM query, so five commands
  // are expected and not six.
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.begin() + static_cast<long>(before) + 5),
            (std::vector<std::string>{"AT", "AT+CPIN?", "AT+CSQ", "AT", "AT+CSQ"}));

  // The baud-rate switch: heard only at the modem's own rate (so the "AT&W"
  // sent at the old rate after the switch goes unheard).
  modem.Control("baud 460800");
  modem.Status();
  const std::size_t atSwitch = modem.Commands().size();
  EXPECT_EQ(Datacall_ChangeBaut460800To115200(), 0);
  const std::vector<std::string> after = modem.Commands();
  EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<long>(atSwitch), after.end()),
            (std::vector<std::string>{"AT", "AT+IPR?", "AT+IPR=115200"}));
  modem.Control("sim ready");
  modem.Control("csq 17 99");
  modem.Status();
  EXPECT_EQ(Datacall_ReadCSQ(), 17) << "the modem now runs at 115200";
}

TEST_F(T820DatacallTest, SwitchAndWatchdog) {
  ModemSimulator modem({"--raw", "--link", At("/dev/ttyS5")});
  ASSERT_TRUE(modem.ok()) << modem.error();
  // Planted before the first dial and judged at the end of the test: the first lock file and
  // ppp0.pid must be gone after switching off, the other three must still be there.
  for (const char* leftover : {"/var/lock/LCK..ttyS5", "/var/lock/LCK..ttyS3", "/var/run/ppp0.pid",
                               "/var/run/udhcpd.pid", "/var/run/hostapd/wlan0"})
    PutFile(At(leftover), "x");

  Block(1, 1, "3gnet", "card", "pw");
  Datacall_ConfigChange();
  Datacall_ConfigChange();  // enabled twice: started once
  ASSERT_TRUE(Settled(true));
  // An unwanted second start would come from another thread, so it gets time to show itself before
  // the calls are counted.
  usleep(200 * 1000);
  EXPECT_EQ(CallCount("pppd call quectel-pppd"), 1);
  EXPECT_EQ(Published().EC20dialStatus, 1);
  // pppd leads a session of its own.
  const pid_t pppd = datacall.pppd.Pid();
  ASSERT_GT(pppd, 0);
  EXPECT_EQ(getsid(pppd), pppd);
  EXPECT_NE(getsid(pppd), getsid(0));

  // The link comes up: its address is published.
  NetworkBridge::SetMobileConnected(1);
  Ticks(1);
  const EC20Status up = Published();
  EXPECT_EQ(up.EC20dialStatus, 2);
  EXPECT_EQ(std::vector<int>(up.EC20IpAddr, up.EC20IpAddr + 4), (std::vector<int>{10, 64, 0, 7}));

  // Lost: the first tick only marks it, the 61st without link redials.
  NetworkBridge::SetMobileConnected(0);
  // The tick that notices the loss does not count, so 60 ticks give 59. The next one reaches 60
  // and redials.
  Ticks(60);
  EXPECT_EQ(datacall.PingStateErrorTimeCount, 59);
  EXPECT_EQ(CallCount("pppd call quectel-pppd"), 1);
  Ticks(1);
  EXPECT_TRUE(WaitUntil([&] { return CallCount("pppd call quectel-pppd") == 2; }));
  EXPECT_TRUE(WaitUntil([&] { return CountProcesses("pppd") == 1; })) << "a stand-in that is still starting forks";

  // A reachable tick starts the count again.
  NetworkBridge::SetMobileConnected(1);
  Ticks(1);
  EXPECT_EQ(datacall.PingStateErrorTimeCount, 0);
  NetworkBridge::SetMobileConnected(0);
  // Again one tick to notice the loss and 30 that count.
  Ticks(1 + 30);
  EXPECT_EQ(datacall.PingStateErrorTimeCount, 30);

  // Switched off and on again: the count carries on.
  Block(0, 1, "3gnet", "card", "pw");
  Datacall_ConfigChange();
  ASSERT_TRUE(Settled(false));
  Block(1, 1, "3gnet", "card", "pw");
  Datacall_ConfigChange();
  ASSERT_TRUE(Settled(true));
  // The link was already down before the switch, so no tick is spent on noticing the loss and the
  // count goes straight from 30 to 31.
  Ticks(1);
  EXPECT_EQ(datacall.PingStateErrorTimeCount, 31);

  // Ten redials leave no zombie; the tick that makes the count 721 reboots.
  Ticks(720 - 31);
  EXPECT_EQ(datacall.PingStateErrorTimeCount, 720);
  EXPECT_TRUE(PowerBridge::Take().empty());
  // There were three starts before these ticks: the first dial, the redial at 60 and the one after
  // switching on again. At least 13 therefore means ten more. It is a lower bound because the
  // ticks come far faster than a dial takes.
  EXPECT_TRUE(WaitUntil([&] { return CallCount("pppd call quectel-pppd") >= 13; }));
  EXPECT_TRUE(WaitUntil([&] { return Zombies() == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return CountProcesses("pppd") == 1; })) << "a stand-in that is still starting forks";
  Ticks(1);
  EXPECT_EQ(PowerBridge::Take(), (std::vector<std::string>{"reboot PingStateErrorTimeCount > 12 * 60"}));

  // Disabled while connected: the route goes back to RJ45, pppd ends, the
  // modem is powered off and only pppd's own files go.
  NetworkBridge::SetMobileConnected(1);
  Ticks(1);
  ASSERT_EQ(datacall.state.link, 2);
  // Empties the list so that the comparison below sees nothing but the route forced by the tick
  // after disabling.
  NetworkBridge::TakeForced();
  // The record is changed and loaded without Datacall_ConfigChange, which would also start the
  // switch thread. That holds the module in the moment where the configuration says off while pppd
  // still runs; Switch is then called by hand on this thread.
  PPPDialConfig block{};
  FirmwareReadCorsPPPDialConfig(&block);
  block.Enable = 0;
  FirmwareSetCorsPPPDialConfig(&block);
  Datacall_Sharememory2Modules();
  Ticks(1);  // before the switch thread has run
  EXPECT_EQ(NetworkBridge::TakeForced(), (std::vector<std::string>{"RJ45"}));
  datacall.Switch();
  ASSERT_TRUE(Settled(false));
  // The length 2 takes in the terminating zero: the module writes the character "0" and a NUL
  // byte, and std::string("0") alone would compare one byte.
  EXPECT_EQ(ReadFileBytes(At("/sys/class/gpio/pioA5/value")), std::string("0", 2));
  for (const char* gone : {"/var/lock/LCK..ttyS5", "/var/run/ppp0.pid"}) EXPECT_NE(access(At(gone).c_str(), F_OK), 0);
  for (const char* kept : {"/var/lock/LCK..ttyS3", "/var/run/udhcpd.pid", "/var/run/hostapd/wlan0"})
    EXPECT_EQ(access(At(kept).c_str(), F_OK), 0) << kept;
  const EC20Status off = Published();
  EXPECT_EQ(off.EC20dialStatus, 0);
  EXPECT_EQ(std::vector<int>(off.EC20IpAddr, off.EC20IpAddr + 4), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_NE(Calls().find("killall pppd\n"), std::string::npos);
  EXPECT_NE(Calls().find("killall chat\n"), std::string::npos);
}

using Step = Vandra::ProgramChild::StartStep;

// Puts the real start into the form of the Datacall_StartProgram pointer, so that the last part of
// the test can switch back to it.
bool RealStart(Vandra::ProgramChild& child, const std::vector<std::string>& arguments, Step& failed) {
  return child.StartSession(arguments, failed);
}

TEST_F(T820DatacallTest, AFailedStartTellsItsStepAndIsTriedAgainAtTheNextTick) {
  // A child that cannot be created or given its session is played by the
  // seam; a program that cannot be run is a real one.
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below cannot capture anything; what they need comes
    // in through their arguments.
    bool (*start)(Vandra::ProgramChild&, const std::vector<std::string>&, Step&);
    const char* console;
  } cases[] = {
      {"fork",
       [](Vandra::ProgramChild&, const std::vector<std::string>&, Step& failed) {
         // The seam has to set both the step and errno, as the console line is made of the two:
         // Fork with EAGAIN gives "fork failed: Resource temporarily unavailable".
         failed = Step::Fork;
         errno = EAGAIN;
         return false;
       },
       "fork failed: Resource temporarily unavailable\n"},
      {"setsid",
       [](Vandra::ProgramChild&, const std::vector<std::string>&, Step& failed) {
         failed = Step::Session;
         errno = EPERM;
         return false;
       },
       "setsid failed: Operation not permitted\n"},
      {"exec",
       [](Vandra::ProgramChild& child, const std::vector<std::string>& arguments, Step& failed) {
         // Only the program's path is exchanged in a copy. The child is really created and given
         // its session, and the failure to run the program has to find its way back to the parent.
         std::vector<std::string> missing = arguments;
         missing[0] = "/nonexistent/pppd";
         return child.StartSession(missing, failed);
       },
       "execlp failed: No such file or directory\n"},
  };
  bool first = true;
  for (const Case& c : cases) {
    Datacall_StartProgram = c.start;
    station_test::LogCapture log;
    station_test::StdoutPipe out;
    // The first failure comes from enabling the dial-up. The later ones need nothing but a tick,
    // which shows that a failed start is not taken for a running pppd.
    if (first) {
      Block(1, 0, "3gnet", "card", "pw");
      Datacall_ConfigChange();
      first = false;
    } else {
      Ticks(1);
    }
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("pppd could not be started"); })) << c.what;
    const std::string shown = out.Text();
    EXPECT_NE(shown.find(c.console), std::string::npos) << c.what << ": " << shown;
    // rfind(other, 0) is 0 exactly when the expected line starts with that text, so the two
    // remaining step messages are required to be absent.
    for (const char* other : {"fork failed", "setsid failed", "execlp failed"})
      if (std::string(c.console).rfind(other, 0) != 0) EXPECT_EQ(shown.find(other), std::string::npos) << c.what;
    EXPECT_EQ(CountProcesses("pppd"), 0) << c.what;
    // In the exec case a child did exist for a moment, so it must have been waited for by the time
    // the failure is logged.
    EXPECT_EQ(Zombies(), 0) << c.what;
  }

  Datacall_StartProgram = RealStart;
  Ticks(1);
  EXPECT_TRUE(WaitUntil([&] { return CountProcesses("pppd") == 1; }));
}

}  // namespace
