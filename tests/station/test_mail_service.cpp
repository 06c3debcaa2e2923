// E-mail alerts end to end in the sandbox: the alert thread reads the
// monitor record (real segments in a private IPC namespace) and a recording
// stand-in of the FTP error flag, writes the alert file under the system
// root and runs the sendmail stand-in, which records its arguments, its
// input and descriptor 4 and relays with SMTP AUTH to an aiosmtpd sink on
// loopback. The waits are shortened to milliseconds; a test that changes a
// monitor value waits for two completed cycles, so that one whole cycle
// has seen it.

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "FileTestSupport.h"
#include "FtpErrorFlagRecorder.h"
#include "LogCapture.h"
#include "MailTestSupport.h"
#include "SandboxRoot.h"
#include "TestSupport.h"
#include "mail_service.h"
#include "sharememory.h"
#include "shm_accessors.h"
#include "tesrik_oem.h"

namespace {

using station_test::FileExists;
using station_test::FtpErrorFlag;
using station_test::LogCapture;
using station_test::ReadFileBytes;
using station_test::SendmailStandIn;
using station_test::SmtpTestSink;
using station_test::WriteFileBytes;

// No setting holds the login name: SetUp fills only MailFrom and MailPwd, yet the tests expect
// "station" as the login. It has to match the part of kFrom before the '@'.
constexpr char kUser[] = "station";
constexpr char kFrom[] = "station@example.test";
// The space is deliberate test data: the password has to arrive as one whole line on descriptor 4,
// not cut at a blank.
constexpr char kPassword[] = "s3cret pass";
constexpr char kTo[] = "ops@example.test";
constexpr char kSerial[] = "SN0123456789ABC";  // the record's 15 bytes, no terminator
constexpr char kAlertFile[] = "/mnt/mmc/mmcblk0/log/email_alart_log.txt";

// Each text goes with one bit of MailContent: 1 boot, 2 power, 4 battery, 8 FTP. A value of 15
// therefore asks for all four, and 3 for boot and power. The tests compare whole messages byte for
// byte, so the bilingual wording and the closing line feed both count.
const std::string kBoot = "设备开机 Boot.\n";
const std::string kPower = "外部电源断开报警 External power supply was disconnected.\n";
const std::string kBattery = "低电量报警 Internal battery low power.\n";
const std::string kFtp = "FTP推送失败 ftp error.\n";

// The alert line for a device whose branch is empty, which is what SetUp stores. Tests with
// another branch build their own prefix.
std::string Line(const std::string& rest) { return std::string("[ALERT] T820Pro-Receiver@") + kSerial + ": " + rest; }

// Polls every 2 ms and gives up after the limit, so a stuck thread fails the test instead of
// hanging it. The condition is tried before the clock is looked at, so it runs at least once even
// with a limit of 0. It runs on the calling thread, so what it reads must be atomic or otherwise
// fit to read while the alert thread works.
bool WaitUntil(const std::function<bool()>& done, double seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Stores a text into a fixed field, zero-filled.
template <std::size_t N>
void Put(char (&field)[N], const std::string& text) {
  // Clearing the whole field first removes the tail of a longer earlier value.
  std::memset(field, 0, N);
  // Copies at most N - 1 bytes, so the last byte stays zero: a field of 32 bytes keeps the first
  // 31 of a longer text, with no error reported.
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Set by the start routine when the alert thread returned by itself (a
// cancelled thread never gets there).
std::atomic<bool> g_ended{false};

void* RunAlertThread(void* settings) {
  void* result = MailService_Thread(settings);
  // Raised only after the service routine has returned, so a test that sees it true can go on to
  // check that the alert file is closed.
  g_ended = true;
  return result;
}

// True when a descriptor of this process is open on the file.
bool OpenHere(const std::string& path) {
  // Threads share one descriptor table, so a file opened by the alert thread shows up here
  // although the test thread does the looking.
  DIR* dir = opendir("/proc/self/fd");
  bool open = false;
  while (const dirent* e = readdir(dir)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    // readlink adds no terminating zero, so the text is built from the returned length. A link
    // that cannot be read gives -1 and is passed over.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    // The comparison is plain text against the resolved path the kernel reports, so the path given
    // must not lead through a symbolic link.
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) open = true;
  }
  closedir(dir);
  return open;
}

// Fixture for one alert thread per test. SetUp leaves a quiet device and valid settings with
// MailContent 0; a test then picks its alert bits, calls Start, moves the monitor values and waits
// for cycles before it looks at the recorded calls. Before Start the settings may be edited
// directly; afterwards edits go through Change, because the thread works on the same object.
class MailAlerts : public station_test::SandboxRootTest {
 protected:
  void SetUp() override {
    SandboxRootTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check the
    // set-up would go on with no sandbox.
    if (HasFatalFailure()) return;
    ::mkdir(At("/mnt/mmc/mmcblk0/log").c_str(), 0755);

    // Both records must exist before the lines below write the serial number, the branch and the
    // monitor values into them.
    ASSERT_EQ(FirmwareCreatConfigShareMemory(), 0);
    ASSERT_EQ(FirmwareCreatMonitorShareMemory(), 0);
    std::memcpy(shared_config->SerialNum, kSerial, sizeof shared_config->SerialNum);
    SetBranch("");
    // Power present and battery full are the quiet values: a test that leaves them alone gets
    // neither a power nor a battery mail.
    FirmwareSetCorsPowerSupply(1);
    FirmwareSetCorsBatteryPower(100);

    // These waits are globals that outlive a test, and some tests raise them to an hour, so each
    // set-up puts the short values back.
    MailService_StartWaitMs = 0;
    MailService_CycleWaitMs = 5;
    MailService_SendWaitMs = 5;

    sendmail_ = std::make_unique<SendmailStandIn>(root_);
    sink_ = std::make_unique<SmtpTestSink>(kUser, kPassword);
    ASSERT_TRUE(sink_->ok()) << sink_->Diagnostics();
    std::memset(&settings_, 0, sizeof settings_);
    settings_.Enable = 1;
    // The sink's port is known only once it runs, so the sink has to be built before the address
    // is filled in.
    Put(settings_.MailServerAddress, "127.0.0.1:" + std::to_string(sink_->port()));
    Put(settings_.MailFrom, kFrom);
    Put(settings_.MailPwd, kPassword);
    Put(settings_.Mail2Usr1, kTo);
  }

  void TearDown() override {
    // The thread holds a pointer into this fixture, so it must be stopped before the fixture and
    // its sandbox go. The handle stays nonzero when the thread ended by itself, and is 0 when the
    // test has already destroyed it.
    if (MailThreadID != 0) DestroyMailServiceThread();
    SandboxRootTest::TearDown();
  }

  static void SetBranch(const std::string& branch) {
    // Reads the whole record, replaces one field and writes it back, so that the other device
    // fields keep their values.
    DeviceInfo info{};
    FirmwareReadCorsDeviceInfo(&info);
    Put(info.Product_Branch, branch);
    FirmwareSetCorsDeviceInfo(&info);
  }

  // Changes the settings copy as the manager does, under its lock.
  void Change(const std::function<void(MailServiceConfig&)>& edit) {
    pthread_mutex_lock(&mut_MailConfig);
    edit(settings_);
    pthread_mutex_unlock(&mut_MailConfig);
  }

  void Start(void* settings) {
    // Cleared before the thread is created. Done afterwards, it could wipe out the mark of a
    // thread that returns at once, as one with null settings does.
    g_ended = false;
    // The handle goes into the service's own global, since that is what DestroyMailServiceThread
    // and TearDown work with.
    MailThreadID = Thread_Create3(RunAlertThread, 4, settings);
    ASSERT_NE(MailThreadID, 0u);
  }
  void Start() { Start(&settings_); }

  // Waits until the thread has completed n more cycles.
  void WaitCycles(unsigned long n) {
    // The target is relative to the present count: at 7 completed cycles, n = 2 waits for 9. The
    // eighth may have begun before the test changed a value, but the ninth starts after it.
    const unsigned long target = MailService_Cycles.load() + n;
    ASSERT_TRUE(WaitUntil([&] { return MailService_Cycles.load() >= target; }))
        << "the alert thread stopped cycling at " << MailService_Cycles.load();
  }

  // The messages the mail program was handed, in order.
  std::vector<std::string> Sent() const {
    std::vector<std::string> messages;
    for (const SendmailStandIn::Call& c : sendmail_->Calls()) messages.push_back(c.stdin_bytes);
    return messages;
  }

  std::string Message(const std::string& lines, const std::string& cc = "") const {
    return std::string("Subject:T820Pro Alert Message") + cc + "\nFrom:" + kFrom + "\n\n" + lines;
  }

  std::unique_ptr<SmtpTestSink> sink_;
  std::unique_ptr<SendmailStandIn> sendmail_;
  // Start passes the address of this member, which is how a later Change reaches a thread that is
  // already running.
  MailServiceConfig settings_{};
};

// ---------------------------------------------------------------------------
// Alerts and their latches
// ---------------------------------------------------------------------------

struct Step {
  int power;
  int battery;
  int ftp_flag;  // raised to this value before the step; -1 leaves it
};

// One run of the alert thread: the values it meets step by step, the mails that must result, and
// the FTP flag at the end. ftp_sets lists the values the service itself stored in the flag;
// raising it from the test does not count, so {0} means cleared exactly once.
struct AlertCase {
  const char* name;
  int content;
  std::vector<Step> steps;
  std::vector<std::string> mails;  // the alert lines of each mail
  int ftp_after;
  std::vector<int> ftp_sets;
};
// googletest finds this by its name and prints the case name in a failure, not the raw bytes of
// the struct.
void PrintTo(const AlertCase& c, std::ostream* os) { *os << c.name; }

class AlertLatches : public MailAlerts, public ::testing::WithParamInterface<AlertCase> {};

TEST_P(AlertLatches, MailsAsTheMonitorValuesMove) {
  const AlertCase& c = GetParam();
  settings_.MailContent = c.content;
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    FirmwareSetCorsPowerSupply(s.power);
    FirmwareSetCorsBatteryPower(s.battery);
    if (s.ftp_flag >= 0) FtpErrorFlag::Raise(s.ftp_flag);
    // The thread starts only after the first step's values are stored, so its very first cycle
    // already meets them.
    if (i == 0) Start();
    // Each step must be seen by a whole cycle before the next one overwrites it, or a short return
    // of power could pass unnoticed and the second loss would send no mail.
    WaitCycles(2);
  }
  std::vector<std::string> expected;
  for (const std::string& lines : c.mails) expected.push_back(Message(lines));
  EXPECT_EQ(Sent(), expected);
  // Sent() shows what the mail program was handed; this shows that the same number of mails also
  // reached the server.
  EXPECT_EQ(sink_->Mails().size(), c.mails.size());
  EXPECT_EQ(FtpErrorFlag::Value(), c.ftp_after);
  EXPECT_EQ(FtpErrorFlag::Sets(), c.ftp_sets);
}

// The rows fix the latch rules. Power going 1, 0, 1, 0 gives two mails, while staying at 0 gives
// one, so only a return to normal arms an alert again. The battery limit is strict: 19 mails, 20
// does not; 15, 25, 15 mails twice. The FTP flag is cleared after its mail, but with content 3,
// which lacks bit 8, it stays at 1 and nothing is stored. Alerts due in the same cycle share one
// mail, in bit order.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlertLatches,
    ::testing::Values(
        AlertCase{"PowerLostTwiceWithRestoreBetween", 2, {{1, 100, -1}, {0, 100, -1}, {1, 100, -1}, {0, 100, -1}},
                  {Line(kPower), Line(kPower)}, 0, {}},
        AlertCase{"PowerStayingLost", 2, {{0, 100, -1}, {0, 100, -1}, {0, 100, -1}}, {Line(kPower)}, 0, {}},
        AlertCase{"PowerLostWithoutItsBit", 4, {{0, 100, -1}, {0, 100, -1}}, {}, 0, {}},
        AlertCase{"Battery19", 4, {{1, 19, -1}, {1, 19, -1}}, {Line(kBattery)}, 0, {}},
        AlertCase{"Battery20", 4, {{1, 20, -1}, {1, 20, -1}}, {}, 0, {}},
        AlertCase{"Battery25Then15", 4, {{1, 25, -1}, {1, 15, -1}, {1, 15, -1}, {1, 15, -1}}, {Line(kBattery)}, 0, {}},
        AlertCase{"BatteryRecoversAndFallsAgain", 4, {{1, 15, -1}, {1, 25, -1}, {1, 15, -1}},
                  {Line(kBattery), Line(kBattery)}, 0, {}},
        AlertCase{"BootOnce", 1, {{1, 100, -1}, {1, 100, -1}, {1, 100, -1}}, {Line(kBoot)}, 0, {}},
        AlertCase{"FtpFlagSentOnceAndCleared", 8, {{1, 100, 1}, {1, 100, -1}, {1, 100, -1}}, {Line(kFtp)}, 0, {0}},
        AlertCase{"FtpFlagWithoutItsBitStays", 3, {{1, 100, 1}, {1, 100, -1}}, {Line(kBoot)}, 1, {}},
        AlertCase{"AllFourInOneMailInBitOrder", 15, {{0, 10, 1}, {0, 10, -1}},
                  {Line(kBoot) + Line(kPower) + Line(kBattery) + Line(kFtp)}, 0, {0}}),
    [](const ::testing::TestParamInfo<AlertCase>& info) { return std::string(info.param.name); });

TEST_F(MailAlerts, BootMailOncePerThreadStart) {
  settings_.MailContent = 1;
  Start();
  WaitCycles(3);
  // The first thread must be gone before the second Start overwrites its handle. The boot latch
  // belongs to one thread run, so the restart sends a second boot mail.
  EXPECT_EQ(DestroyMailServiceThread(), 0);
  EXPECT_EQ(MailThreadID, 0u);
  Start();
  WaitCycles(3);
  EXPECT_EQ(Sent(), (std::vector<std::string>{Message(Line(kBoot)), Message(Line(kBoot))}));
}

TEST_F(MailAlerts, ChangedSettingsReachTheRunningThread) {
  settings_.MailContent = 2;
  FirmwareSetCorsPowerSupply(0);
  Start();
  WaitCycles(2);
  // Power is still off here but its alert has already gone out, so the new address alone triggers
  // no mail. Power must return for a whole cycle and fail again before the second one is sent.
  Change([](MailServiceConfig& s) { Put(s.Mail2Usr1, "night@example.test"); });
  FirmwareSetCorsPowerSupply(1);
  WaitCycles(2);
  FirmwareSetCorsPowerSupply(0);
  WaitCycles(2);
  const std::vector<SendmailStandIn::Call> calls = sendmail_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  // Index 3 is the value after "-t", since the arguments begin with "-f", the sender and "-t".
  EXPECT_EQ(calls[0].argv.at(3), kTo);
  EXPECT_EQ(calls[1].argv.at(3), "night@example.test");
}

// ---------------------------------------------------------------------------
// The message, the mail program's arguments and the login
// ---------------------------------------------------------------------------

struct RecipientCase {
  const char* name;
  const char* to1;
  const char* to2;
  const char* to3;
  const char* cc_lines;
  std::vector<std::string> delivered_to;
};
void PrintTo(const RecipientCase& c, std::ostream* os) { *os << c.name; }

class Recipients : public MailAlerts, public ::testing::WithParamInterface<RecipientCase> {};

TEST_P(Recipients, ReachTheServerThroughArgumentsAndCopyLines) {
  const RecipientCase& c = GetParam();
  settings_.MailContent = 1;
  Put(settings_.Mail2Usr1, c.to1);
  Put(settings_.Mail2Usr2, c.to2);
  Put(settings_.Mail2Usr3, c.to3);
  Start();
  WaitCycles(2);

  const std::vector<SendmailStandIn::Call> calls = sendmail_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::string server = "127.0.0.1:" + std::to_string(sink_->port());
  // The full argument list is compared, so an added argument would fail here too. The copy
  // addresses are absent from it: they travel only as CC lines in the message.
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"-f", kFrom, "-t", c.to1, "-S", server, "-amLOGIN"}));
  EXPECT_EQ(calls[0].stdin_bytes, Message(Line(kBoot), c.cc_lines));
  ASSERT_TRUE(calls[0].fd4_open);
  // The login goes over descriptor 4 as two lines, name and then password, which keeps it off the
  // command line.
  EXPECT_EQ(calls[0].fd4, std::string(kUser) + "\n" + kPassword + "\n");
  EXPECT_EQ(calls[0].status, 0);

  const std::vector<SmtpTestSink::Mail> mails = sink_->Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].login, kUser);
  EXPECT_EQ(mails[0].mechanism, "LOGIN");
  EXPECT_EQ(mails[0].mail_from, kFrom);
  EXPECT_EQ(mails[0].rcpt_tos, c.delivered_to);
  // The closing line feed is cut off before the search because mail in transit ends its lines with
  // CR LF.
  EXPECT_NE(mails[0].content.find(Line(kBoot).substr(0, Line(kBoot).size() - 1)), std::string::npos);
}

// An empty copy field leaves no CC line behind, even when the field after it is filled. With an
// empty main recipient the "-t" argument is still passed, as an empty string, and the mail goes to
// the copy alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, Recipients,
    ::testing::Values(
        RecipientCase{"SecondCopyOnly", kTo, "", "cc3@example.test", "\nCC:cc3@example.test",
                      {kTo, "cc3@example.test"}},
        RecipientCase{"BothCopiesInOrder", kTo, "cc2@example.test", "cc3@example.test",
                      "\nCC:cc2@example.test\nCC:cc3@example.test", {kTo, "cc2@example.test", "cc3@example.test"}},
        RecipientCase{"EmptyMainRecipientStillSends", "", "cc2@example.test", "", "\nCC:cc2@example.test",
                      {"cc2@example.test"}}),
    [](const ::testing::TestParamInfo<RecipientCase>& info) { return std::string(info.param.name); });

struct BranchCase {
  const char* name;
  const char* branch;
  const char* subject;
  const char* prefix;
};
void PrintTo(const BranchCase& c, std::ostream* os) { *os << c.name; }

class Branches : public MailAlerts, public ::testing::WithParamInterface<BranchCase> {};

TEST_P(Branches, SubjectAndEveryPrefixByteForByte) {
  const BranchCase& c = GetParam();
  SetBranch(c.branch);
  // All four alerts are made due before the start, so a single mail shows the prefix in front of
  // every line.
  settings_.MailContent = 15;
  FirmwareSetCorsPowerSupply(0);
  FirmwareSetCorsBatteryPower(5);
  FtpErrorFlag::Raise(1);
  Start();
  WaitCycles(2);
  const std::string p = std::string(c.prefix) + kSerial + ": ";
  EXPECT_EQ(Sent(), (std::vector<std::string>{std::string(c.subject) + "\nFrom:" + kFrom + "\n\n" + p + kBoot + p +
                                              kPower + p + kBattery + p + kFtp}));
}

// The two texts differ for the same branch: the subject says WP57-M and the prefix WP57. "WP57-X"
// falls back to the default texts, so the whole branch name has to match, not just its beginning.
INSTANTIATE_TEST_SUITE_P(
    Cases, Branches,
    ::testing::Values(
        BranchCase{"Plain", "", "Subject:T820Pro Alert Message", "[ALERT] T820Pro-Receiver@"},
        BranchCase{"WP57", "WP57", "Subject:WP57-M Alert Message", "[ALERT] WP57-Receiver@"},
        BranchCase{"OnlyTheExactBranch", "WP57-X", "Subject:T820Pro Alert Message", "[ALERT] T820Pro-Receiver@"}),
    [](const ::testing::TestParamInfo<BranchCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The alert file
// ---------------------------------------------------------------------------

TEST_F(MailAlerts, QuietCyclesLeaveTheFileAloneAndASendEmptiesIt) {
  settings_.MailContent = 2;
  Start();
  ASSERT_TRUE(WaitUntil([&] { return FileExists(At(kAlertFile)); }));
  // One more cycle after the file appears lets its creation settle before the times are taken.
  WaitCycles(1);
  struct stat before {};
  ASSERT_EQ(stat(At(kAlertFile).c_str(), &before), 0);
  WaitCycles(10);
  struct stat after {};
  ASSERT_EQ(stat(At(kAlertFile).c_str(), &after), 0);
  EXPECT_EQ(after.st_size, 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  // Size alone would not notice a file truncated or rewritten as empty in each cycle; the
  // unchanged nanoseconds show that quiet cycles do not touch it.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  EXPECT_TRUE(sendmail_->Calls().empty());

  FirmwareSetCorsPowerSupply(0);
  WaitCycles(2);
  EXPECT_EQ(Sent(), (std::vector<std::string>{Message(Line(kPower))}));
  // The alert text passed through this file on its way to the mail, so empty here means it was
  // cleared after the send and cannot go out again.
  EXPECT_EQ(ReadFileBytes(At(kAlertFile)), "");
}

// ---------------------------------------------------------------------------
// Settings that must not reach the message or the mail program
// ---------------------------------------------------------------------------

struct RefusedCase {
  // spoil damages one otherwise valid setting before the thread starts, and logged is the reason
  // expected in the log, which names the field but not its value.
  const char* name;
  std::function<void(MailServiceConfig&)> spoil;
  const char* logged;
  const char* secret;  // a part of the bad value that no log line may show
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedSettings : public MailAlerts, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSettings, SendNothingAndKeepTheValueOutOfTheLog) {
  const RefusedCase& c = GetParam();
  LogCapture log;
  // Boot is due at once and meets the bad setting; the power bit is kept for the second half,
  // after the settings are mended.
  settings_.MailContent = 1 | 2;
  c.spoil(settings_);
  Start();
  WaitCycles(2);
  EXPECT_TRUE(sendmail_->Calls().empty());
  EXPECT_TRUE(log.Contains(c.logged)) << "expected a line with: " << c.logged;
  for (const std::string& line : log.Bodies()) EXPECT_EQ(line.find(c.secret), std::string::npos) << line;
  EXPECT_EQ(ReadFileBytes(At(kAlertFile)).find(c.secret), std::string::npos);

  // Mended, the settings send again.
  Change([](MailServiceConfig& s) {
    // All the fields that a case may have spoiled are restored, so the same repair serves each
    // row.
    Put(s.MailFrom, kFrom);
    Put(s.MailPwd, kPassword);
    Put(s.Mail2Usr1, kTo);
    Put(s.Mail2Usr2, "");
  });
  FirmwareSetCorsPowerSupply(0);
  WaitCycles(2);
  // Only the power alert arrives: the boot alert refused earlier counts as dealt with and is not
  // sent late.
  EXPECT_EQ(Sent(), (std::vector<std::string>{Message(Line(kPower))}));
}

// A line break in an address would begin a new header line in the message, and one in the password
// would shift the lines on descriptor 4. A leading '-' is refused without any control byte,
// because the mail program could take the address for an option.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSettings,
    ::testing::Values(
        RefusedCase{"SenderWithALineBreak",
                    [](MailServiceConfig& s) { Put(s.MailFrom, "a@example.test\r\nBcc: spy@evil.test"); },
                    "MailFrom holds a control byte", "spy@evil"},
        RefusedCase{"CopyWithALineBreak",
                    [](MailServiceConfig& s) { Put(s.Mail2Usr2, "cc@example.test\nBcc: spy@evil.test"); },
                    "Mail2Usr2 holds a control byte", "spy@evil"},
        RefusedCase{"MainRecipientWithATab",
                    [](MailServiceConfig& s) { Put(s.Mail2Usr1, "ops@example.test\tspy@evil.test"); },
                    "Mail2Usr1 holds a control byte", "spy@evil"},
        RefusedCase{"MainRecipientLikeAnOption",
                    [](MailServiceConfig& s) { Put(s.Mail2Usr1, "-Hspy@evil.test"); },
                    "Mail2Usr1 starts with '-'", "spy@evil"},
        RefusedCase{"PasswordWithALineBreak", [](MailServiceConfig& s) { Put(s.MailPwd, "pw\nspy@evil"); },
                    "MailPwd holds a control byte", "spy@evil"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

TEST_F(MailAlerts, FailedSendIsLoggedOnceWithItsStatusAndNotRepeated) {
  LogCapture log;
  Change([](MailServiceConfig& s) { Put(s.MailPwd, "not the password"); });
  settings_.MailContent = 1;
  Start();
  // Five cycles give a repeated attempt ample time to show. One call in all means the boot latch
  // is set even when the send fails.
  WaitCycles(5);
  const std::vector<SendmailStandIn::Call> calls = sendmail_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].status, 1);
  EXPECT_TRUE(sink_->Mails().empty());
  int logged = 0;
  for (const std::string& line : log.Bodies()) {
    if (line.find("the mail program exited with status 1") != std::string::npos) ++logged;
    EXPECT_EQ(line.find("not the password"), std::string::npos) << line;
  }
  EXPECT_EQ(logged, 1);
}

struct EndCase {
  const char* name;
  bool null_settings;
  bool log_folder;
  const char* from;
  const char* logged;  // "" for no line
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ThreadEnds : public MailAlerts, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ThreadEnds, ByItselfKeepingItsHandleUntilDestroyed) {
  const EndCase& c = GetParam();
  LogCapture log;
  // rmdir removes only an empty folder, which holds here because the thread that creates the alert
  // file has not started yet.
  if (!c.log_folder) ::rmdir(At("/mnt/mmc/mmcblk0/log").c_str());
  settings_.MailContent = 1;
  Put(settings_.MailFrom, c.from);
  Start(c.null_settings ? nullptr : &settings_);
  ASSERT_TRUE(WaitUntil([] { return g_ended.load(); }));
  // A thread that returns by itself leaves its handle in place; only the destroy call below sets
  // it to 0.
  EXPECT_NE(MailThreadID, 0u);
  EXPECT_FALSE(OpenHere(At(kAlertFile)));
  EXPECT_TRUE(sendmail_->Calls().empty());
  if (*c.logged != '\0') EXPECT_TRUE(log.Contains(c.logged)) << "expected a line with: " << c.logged;

  EXPECT_EQ(DestroyMailServiceThread(), 0);
  EXPECT_EQ(MailThreadID, 0u);
}

// In the last row the sender lacks the '@' that ends the login name, so the thread gives up
// instead of sending.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadEnds,
    ::testing::Values(EndCase{"NullSettings", true, true, kFrom, ""},
                      EndCase{"AlertFileCannotBeOpened", false, false, kFrom, "cannot be opened"},
                      EndCase{"SenderWithoutAt", false, true, "station.example.test", "has no '@'"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Cancellation
// ---------------------------------------------------------------------------

TEST_F(MailAlerts, DestroyDuringTheFirstWait) {
  // With an hour to wait, the thread is certain to be cancelled inside its first wait. The alert
  // file must not exist afterwards, as it is opened only once that wait is over.
  MailService_StartWaitMs = 3600 * 1000;
  settings_.MailContent = 1;
  Start();
  EXPECT_EQ(DestroyMailServiceThread(), 0);
  EXPECT_EQ(MailThreadID, 0u);
  EXPECT_FALSE(g_ended);
  EXPECT_FALSE(FileExists(At(kAlertFile)));
}

TEST_F(MailAlerts, DestroyDuringACycleWaitClosesTheFile) {
  settings_.MailContent = 2;
  Start();
  WaitCycles(1);
  // Raised only after a cycle has completed with the short waits, so the file is known to be open;
  // from the next wait on, the thread stays put until it is cancelled.
  MailService_CycleWaitMs = 3600 * 1000;
  MailService_SendWaitMs = 3600 * 1000;
  ASSERT_TRUE(OpenHere(At(kAlertFile)));
  EXPECT_EQ(DestroyMailServiceThread(), 0);
  EXPECT_EQ(MailThreadID, 0u);
  EXPECT_FALSE(g_ended);
  EXPECT_FALSE(OpenHere(At(kAlertFile)));
}

TEST_F(MailAlerts, DestroyDuringASendKillsTheMailProgramThatNeverSawThePassword) {
  SendmailStandIn held(root_, true);
  settings_.MailContent = 1;
  Start();
  ASSERT_TRUE(WaitUntil([&] { return held.Calls().size() == 1; }));
  const int pid = held.Calls()[0].pid;
  ASSERT_GT(pid, 0);
  // Signal 0 delivers nothing and only asks whether the process exists.
  ASSERT_EQ(kill(pid, 0), 0);

  // No process of the namespace holds the password on its command line.
  DIR* proc = opendir("/proc");
  ASSERT_NE(proc, nullptr);
  int seen = 0;
  while (const dirent* e = readdir(proc)) {
    // Only the numeric names in /proc are processes.
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string cmdline = ReadFileBytes(std::string("/proc/") + e->d_name + "/cmdline");
    // Finding a known argument in the mail program's own command line proves that the reading
    // works, so that not finding the password means something.
    if (std::string(e->d_name) == std::to_string(pid)) EXPECT_NE(cmdline.find("-amLOGIN"), std::string::npos);
    EXPECT_EQ(cmdline.find(kPassword), std::string::npos) << "process " << e->d_name;
    ++seen;
  }
  closedir(proc);
  EXPECT_GT(seen, 1);

  EXPECT_EQ(DestroyMailServiceThread(), 0);
  EXPECT_EQ(MailThreadID, 0u);
  // A killed process that nobody has waited for still answers signal 0, so "no such process" shows
  // that it was reaped as well.
  EXPECT_EQ(kill(pid, 0), -1);  // killed and reaped
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(OpenHere(At(kAlertFile)));
  EXPECT_TRUE(sink_->Mails().empty());
}

TEST_F(MailAlerts, WaitsWhileAnotherMailProgramRuns) {
  // A process list of the system root's own: one live mail program, one
  // that is only a zombie.
  ::mkdir(At("/proc/4242").c_str(), 0755);
  ::mkdir(At("/proc/4343").c_str(), 0755);
  // The letter after the bracketed name is the process state: S is sleeping and thus alive, Z is a
  // zombie. Only the first may hold the thread back.
  ASSERT_TRUE(WriteFileBytes(At("/proc/4242/stat"), "4242 (sendmail) S 1 4242 4242 0 -1\n"));
  ASSERT_TRUE(WriteFileBytes(At("/proc/4343/stat"), "4343 (sendmail) Z 1 4343 4343 0 -1\n"));
  settings_.MailContent = 1;
  Start();
  ASSERT_TRUE(WaitUntil([&] {
    const auto calls = sendmail_->Calls();
    return calls.size() == 1 && calls[0].status == 0;
  }));
  // The mail has already gone out at this point, so the thread is held between the send and the
  // end of its cycle, and the count must stand still.
  const unsigned long cycles = MailService_Cycles.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // 20 checks
  EXPECT_EQ(MailService_Cycles.load(), cycles);
  // Only the live entry goes. The zombie's entry stays, and the cycle completing below shows that
  // it does not block.
  ASSERT_EQ(unlink(At("/proc/4242/stat").c_str()), 0);
  WaitCycles(1);
  EXPECT_EQ(sendmail_->Calls().size(), 1u);
}

}  // namespace
