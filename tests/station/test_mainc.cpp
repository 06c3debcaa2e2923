// The start of the older code base in the sandbox: the host preparation on
// both models (the stand-ins' calls in order, the lock and run folders
// emptied under the root only), the GPIO 14 files, the one-shot threads'
// board commands, the FTP tree's permissions, the network loop's DHCP
// passes, one source-table fetch per request and the mail-block
// rule. Waits are cut to nothing through the sleep seam.

#include "mainc.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BoardCommandRecorder.h"
#include "FileTree.h"
#include "SandboxRoot.h"
#include "TestSupport.h"
#include "ntrip_sourcetable.h"
#include "sharememory.h"
#include "shm_accessors.h"
#include "uart.h"

namespace {

using station_test::BoardCommands;
using station_test::PutFile;
using station_test::ReadFileBytes;
using Lines = std::vector<std::string>;

void NoWait(double) {}

class MainC : public station_test::SandboxRootTest {
 protected:
  void SetUp() override {
    SandboxRootTest::SetUp();
    if (HasFatalFailure()) return;
    MainC_Sleep = NoWait;
    ASSERT_EQ(FirmwareCreatConfigShareMemory(), 0);
    ASSERT_EQ(FirmwareCreatMonitorShareMemory(), 0);
    std::memset(shared_config, 0, sizeof *shared_config);
    std::memset(shared_monitor, 0, sizeof *shared_monitor);
    ClearCalls();
    BoardCommands::Take();
  }
  void TearDown() override {
    MainC_Sleep = nullptr;
    SandboxRootTest::TearDown();
  }

  Lines CallLines() const { return station_test::SplitLines(Calls(), "\n"); }
};

TEST_F(MainC, PreparesTheHostOfEitherModel) {
  Script("/etc/ppp/peers/gprs.sh", "\"$STATIOND_SYSROOT/bin/.record-call\" gprs.sh \"$@\"\n");
  for (const bool newer : {false, true}) {
    SCOPED_TRACE(newer ? "newer model" : "older model");
    const std::string wifi = At(MainC_WifiModuleFile);
    if (newer)
      PutFile(wifi, "");
    else
      unlink(wifi.c_str());
    PutFile(At("/var/lock/LCK..ttyS5"), "1");
    PutFile(At("/var/run/pppd.pid"), "1");
    ClearCalls();

    MainC_PrepareHost();

    EXPECT_EQ(T860Pro_Device_Flag, newer ? 1 : 0);
    const std::string modules = newer ? At("/lib/modules/4.9.109-linux4sam_5.8+/") : At("/brimlab/test/");
    Lines expected = {
        "killall hostapd udhcpd pppd quectel-pppd quectel-CM",
        "insmod " + modules + "libcomposite.ko",
        "insmod " + modules + "usb_f_mass_storage.ko",
        "insmod " + modules + "g_mass_storage.ko file=" + At("/dev/mmcblk0") + " removable=1",
    };
    if (!newer) expected.push_back("gprs.sh");
    // The background starts may land in any order: compare as sets, then
    // the killall, which runs in the foreground first.
    Lines calls = CallLines();
    for (int waited = 0; calls.size() < expected.size() && waited < 100; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      calls = CallLines();
    }
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), expected.front());
    std::sort(calls.begin(), calls.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(access(At("/var/lock/LCK..ttyS5").c_str(), F_OK) == 0, newer);
    EXPECT_EQ(access(At("/var/run/pppd.pid").c_str(), F_OK) == 0, newer);
  }
}

TEST_F(MainC, RaisesTheBoardPowerLine) {
  PutFile(At("/sys/class/gpio/export"), "");
  PutFile(At("/sys/class/gpio/pioA14/direction"), "");
  PutFile(At("/sys/class/gpio/pioA14/value"), "");
  MainC_PowerLine();
  EXPECT_EQ(ReadFileBytes(At("/sys/class/gpio/export")).c_str(), std::string("14"));
  EXPECT_EQ(ReadFileBytes(At("/sys/class/gpio/pioA14/direction")).c_str(), std::string("out"));
  EXPECT_EQ(ReadFileBytes(At("/sys/class/gpio/pioA14/value")).c_str(), std::string("1"));
}

// The mask angle is the module's to send: the one-shot thread leaves it out.
TEST_F(MainC, OneShotThreadsSendTheBoardItsStartCommands) {
  PutFile(At(MainC_WifiModuleFile), "");  // newer model: no dial-up script
  mkdir(At("/etc/ppp").c_str(), 0755);
  mkdir(At("/etc/ppp/peers").c_str(), 0755);
  MainC_PrepareHost();
  for (const int mask : {12, 0}) {
    shared_config->MaskAngle = mask;
    PutFile(At("/brimlab/test/quectel-pppd"), "peer");
    MainC_RunInitThreads();
    EXPECT_EQ(BoardCommands::Take(), (Lines{"set atom off", "set ppp off"})) << "mask angle " << mask;
    EXPECT_EQ(ReadFileBytes(At("/etc/ppp/peers/quectel-pppd")), "peer");
  }
}

TEST_F(MainC, FtpLoginModeSetsTheTreePermissions) {
  const struct {
    int mode;
    mode_t file, folder;
  } cases[] = {
      {0, 0775, 0775},  // never world-writable
      {1, 0755, 0755},
      {2, 0640, 0750},  // left as it was
  };
  for (const auto& c : cases) {
    PutFile(At("/brimlab/test/pub/data/a.dat"), "x");
    chmod(At("/brimlab/test/pub/data").c_str(), 0750);
    chmod(At("/brimlab/test/pub/data/a.dat").c_str(), 0640);
    shared_config->FtpLoginMode = c.mode;
    MainC_SetFtpPermissions();
    struct stat file{}, folder{};
    ASSERT_EQ(stat(At("/brimlab/test/pub/data/a.dat").c_str(), &file), 0);
    ASSERT_EQ(stat(At("/brimlab/test/pub/data").c_str(), &folder), 0);
    EXPECT_EQ(file.st_mode & 07777, c.file) << "mode " << c.mode;
    EXPECT_EQ(folder.st_mode & 07777, c.folder) << "mode " << c.mode;
  }
}

TEST_F(MainC, DhcpIsRetriedUntilItSucceedsAndAgainAfterBeingSwitchedOn) {
  // A client that fails until the file "lease-ok" exists.
  Script("/bin/udhcpc", "\"$STATIOND_SYSROOT/bin/.record-call\" udhcpc \"$@\"\n"
                        "[ -e \"$STATIOND_SYSROOT/var/lease-ok\" ]\n");
  NetConfigManage_State state = NetConfigManage_Begin();
  auto requests = [&] {
    int n = 0;
    for (const std::string& line : CallLines()) n += line.rfind("udhcpc", 0) == 0 ? 1 : 0;
    ClearCalls();
    return n;
  };
  const struct {
    int autoGetIp;
    bool leaseWorks;
    int requests;
  } passes[] = {
      {0, true, 0}, {1, false, 1}, {1, false, 1}, {1, true, 1}, {1, true, 0}, {0, true, 0}, {1, true, 1}, {1, true, 0},
  };
  int number = 0;
  for (const auto& p : passes) {
    ++number;
    shared_config->AutoGetIP = static_cast<uint8_t>(p.autoGetIp);
    if (p.leaseWorks)
      PutFile(At("/var/lease-ok"), "");
    else
      unlink(At("/var/lease-ok").c_str());
    NetConfigManage_Pass(state);
    EXPECT_EQ(requests(), p.requests) << "pass " << number;
  }
}

TEST_F(MainC, OneSourceTableFetchPerRequest) {
  // No caster port: the fetch ends its pass at once and writes 4 itself.
  shared_monitor->GetNtripSourceTable = 1;
  GnssTCPManage_Pass();
  const pthread_t first = ntrip_client_thread;
  ASSERT_NE(first, 0u);
  shared_monitor->GetNtripSourceTable = 1;  // asked again while it runs
  GnssTCPManage_Pass();
  EXPECT_EQ(ntrip_client_thread, first);

  for (int waited = 0; FirmwareReadNtripGetSourceTableFlag() != 4 && waited < 500; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(FirmwareReadNtripGetSourceTableFlag(), 4);
  GnssTCPManage_Pass();
  EXPECT_EQ(ntrip_client_thread, 0u);
  EXPECT_EQ(FirmwareReadNtripGetSourceTableFlag(), 2);
  GnssTCPManage_Pass();  // done: nothing more starts
  EXPECT_EQ(ntrip_client_thread, 0u);
}

TEST(MailBlock, StartsAlertsOnlyWithSenderRecipientMaskAndEnable) {
  auto block = [](uint8_t enable, int mask, const char* from, const char* to1, const char* to3) {
    MailServiceConfig b{};
    b.Enable = enable;
    b.MailContent = mask;
    std::strncpy(b.MailFrom, from, sizeof b.MailFrom - 1);
    std::strncpy(b.Mail2Usr1, to1, sizeof b.Mail2Usr1 - 1);
    std::strncpy(b.Mail2Usr3, to3, sizeof b.Mail2Usr3 - 1);
    return b;
  };
  const struct {
    MailServiceConfig b;
    bool starts;
    const char* why;
  } cases[] = {
      {block(1, 1, "a@b.c", "d@e.f", ""), true, "complete"},
      {block(1, 1, "a@b.c", "", "d@e.f"), true, "third recipient only"},
      {block(0, 1, "a@b.c", "d@e.f", ""), false, "disabled"},
      {block(1, 0, "a@b.c", "d@e.f", ""), false, "no alert chosen"},
      {block(1, 1, " a@b.c", "d@e.f", "d@e.f"), false, "sender begins with a blank"},
      {block(1, 1, "", "d@e.f", ""), false, "no sender"},
      {block(1, 1, "a@b.c", " d@e.f", " "), false, "recipients begin with blanks"},
  };
  for (const auto& c : cases) EXPECT_EQ(MailBlockStartsAlerts(c.b), c.starts) << c.why;
}

// The context switches of the process's thread named `name` so far; -1 when
// no thread has that name.
long SwitchesOfThread(const std::string& name) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  long switches = -1;
  while (dirent* e = readdir(tasks)) {
    const std::string task = std::string("/proc/self/task/") + e->d_name;
    std::string comm;
    std::getline(std::ifstream(task + "/comm"), comm);
    if (comm != name) continue;
    std::ifstream status(task + "/status");
    switches = 0;
    for (std::string line; std::getline(status, line);)
      if (line.find("ctxt_switches:") != std::string::npos) switches += std::stol(line.substr(line.find(':') + 1));
  }
  closedir(tasks);
  return switches;
}

// Appends to the OEM reply ring as the reply path does.
void AppendToOemRing(const std::string& bytes) {
  pthread_mutex_lock(&mut_TesrikBinary);
  MessageToUartBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                      &Tesrik_UartInfo_OEM);
  pthread_cond_signal(&OemRingFilled);
  pthread_mutex_unlock(&mut_TesrikBinary);
}

bool OemRingEmptyAt(uint32_t index) {
  pthread_mutex_lock(&mut_TesrikBinary);
  const bool empty = Tesrik_UartInfo_OEM.ReadIndex == index && Tesrik_UartInfo_OEM.WriteIndex == index;
  pthread_mutex_unlock(&mut_TesrikBinary);
  return empty;
}

// The drain sleeps until a writer appends, takes everything then, and the
// firmware upload's cancel finds it asleep without leaving the ring's mutex
// held. A thread that polled the ring would switch in and out thousands of
// times while the ring is empty.
TEST(OemDrain, SleepsUntilBytesComeAndLeavesTheMutexFreeWhenCancelled) {
  pthread_mutex_lock(&mut_TesrikBinary);
  Tesrik_UartInfo_OEM.ReadIndex = Tesrik_UartInfo_OEM.WriteIndex = UartBufferSize - 10;  // the next bytes wrap
  pthread_mutex_unlock(&mut_TesrikBinary);
  pthread_t drain = 0;
  ASSERT_EQ(pthread_create(&drain, nullptr, GnssTesrikBinary_thread, nullptr), 0);
  pthread_setname_np(drain, "oem-drain-test");

  AppendToOemRing(std::string(30, 'r'));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!OemRingEmptyAt(20) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(OemRingEmptyAt(20)) << "the drain took what was appended, across the ring's end";

  const long before = SwitchesOfThread("oem-drain-test");
  ASSERT_GE(before, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LE(SwitchesOfThread("oem-drain-test") - before, 2) << "the drain woke with an empty ring";

  void* result = nullptr;
  ASSERT_EQ(pthread_cancel(drain), 0);
  ASSERT_EQ(pthread_join(drain, &result), 0);
  EXPECT_EQ(result, PTHREAD_CANCELED);
  ASSERT_EQ(pthread_mutex_trylock(&mut_TesrikBinary), 0) << "the cancelled drain kept the ring's mutex";
  Tesrik_UartInfo_OEM.ReadIndex = Tesrik_UartInfo_OEM.WriteIndex = 0;
  pthread_mutex_unlock(&mut_TesrikBinary);
}

}  // namespace
