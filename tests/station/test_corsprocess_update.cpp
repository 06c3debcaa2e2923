// Firmware upload to the OEM board and to the front panel, against the two
// loader simulators on ptys under the sandbox's system root. The board
// loader opens when it sees the reset line pulsed in the fake sysfs value
// file (or on "updatereset"); its replies reach the upload only through a
// stand-in of the start-up's reply path. The panel loader opens on
// "freset"; its replies reach the panel ring through the real panel receive
// pass. Board commands, the port switch and reboots are recorded by
// stand-ins of the start-up. The loaders check the frames and the CRCs with
// their own code and save the images they reassembled.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BoardCommandRecorder.h"
#include "FileTree.h"
#include "PowerBridgeRecorder.h"
#include "SandboxRoot.h"
#include "SimulatorProcess.h"
#include "StdoutPipe.h"
#include "TestSupport.h"
#include "UpgradeBridgeRecorder.h"
#include "corsprocess_update.h"
#include "sharememory.h"
#include "shm_accessors.h"
#include "uart.h"

namespace {

using Lines = std::vector<std::string>;
using station_test::PutFile;
using station_test::ReadFileBytes;

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

std::string AsString(const unsigned char* bytes, std::size_t length) {
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

// Image bytes that differ from block to block and from image to image.
std::string Image(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = 2463534242u + seed;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

std::string Padded(const std::string& image) {
  std::string out = image;
  out.resize((image.size() + 127) / 128 * 128, '\0');
  return out;
}

bool StartsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// ---- frames and replies ----

TEST(UploadFrames, FramesAreByteExact) {
  unsigned char frame[UpdateFrameLength];
  EXPECT_EQ(AsString(frame, BuildHandshakeFrame(frame)),
            Bytes({0x24, 0x24, 0x53, 0x53, 0x18, 0x02, 0x31, 0x36, 0x1D, 0x0D, 0x0A}));
  const struct {
    int destination;
    std::string bytes;
  } starts[] = {
      {UpdateToBoard, Bytes({0x24, 0x24, 0x41, 0x54, 0x18, 0x00, 0x0D, 0x0D, 0x0A})},
      {UpdateToBoardBS, Bytes({0x24, 0x24, 0x42, 0x53, 0x18, 0x00, 0x09, 0x0D, 0x0A})},
      {UpdateToPanel, Bytes({0x24, 0x24, 0x42, 0x53, 0x20, 0x00, 0x31, 0x0D, 0x0A})},
  };
  for (const auto& s : starts)
    EXPECT_EQ(AsString(frame, BuildStartFrame(s.destination, frame)), s.bytes) << s.destination;
  EXPECT_EQ(BuildStartFrame(4, frame), 0u);

  // A 44-byte block: header, data zero-padded to 128, check, CR LF.
  const std::string block = Image(44, 1);
  ASSERT_EQ(BuildDataFrame(UpdateTypeBoardData, reinterpret_cast<const unsigned char*>(block.data()), block.size(),
                           frame),
            142u);
  const std::string f = AsString(frame, 142);
  EXPECT_EQ(f.substr(0, 11), Bytes({0x24, 0x24, 0x53, 0x58, 0x15, 0x85, 0, 0, 0, 0, 0x80}));
  EXPECT_EQ(f.substr(11, 128), Padded(block));
  unsigned char x = 0;
  for (std::size_t i = 2; i < 139; ++i) x ^= frame[i];
  EXPECT_EQ(frame[139], x);
  EXPECT_EQ(f.substr(140), "\r\n");

  // The end frame carries the CRC least significant byte first, zeros after.
  BuildEndFrame(0x11223344u, frame);
  EXPECT_EQ(frame[4], UpdateTypeEnd);
  EXPECT_EQ(AsString(frame + 11, 4), Bytes({0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(AsString(frame + 15, 124), std::string(124, '\0'));
}

TEST(UploadFrames, ImageCrcsFollowTheLoadersRules) {
  // Board: each block's CRC continued from the previous result, whose bytes
  // are reversed before it seeds the next; known values of the first step.
  const unsigned char zeros[128] = {};
  EXPECT_EQ(crc32_calc(zeros, 0, 0), 0u);
  const unsigned char abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(crc32_calc(abc, 3, 0), 0xD09865CAu);  // 0xCA6598D0 reversed
  // Panel: 256 data bytes are closed over 384, the last 128 counting as zeros.
  const std::string data = Image(256, 7);
  const std::string extended = data + std::string(128, '\0');
  const auto* d = reinterpret_cast<const unsigned char*>(data.data());
  const auto* e = reinterpret_cast<const unsigned char*>(extended.data());
  EXPECT_EQ(PanelImageCRC(d, 256), __builtin_bswap32(crc32_calc(e, 384, 0)));
  // 200 bytes are closed over 256, the last 56 counting as zeros.
  const std::string short_data = data.substr(0, 200) + std::string(56, '\0');
  EXPECT_EQ(PanelImageCRC(d, 200),
            __builtin_bswap32(crc32_calc(reinterpret_cast<const unsigned char*>(short_data.data()), 256, 0)));
}

// The board's reply buffer as the reply path leaves it.
int Classify(const std::string& bytes, std::uint32_t at = 0) {
  Tesrik_UartInfo_OEM.ReadIndex = Tesrik_UartInfo_OEM.WriteIndex = at;
  MessageToUartBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()),
                      &Tesrik_UartInfo_OEM);
  return CheckOemResMsg();
}

std::string Reply(const std::string& type, const std::string& body, int damage = 0) {
  std::string r = "$$" + type + body;
  unsigned char x = 0;
  for (std::size_t i = 2; i < r.size(); ++i) x ^= static_cast<unsigned char>(r[i]);
  r += static_cast<char>(x ^ damage);
  return r + "\r\n";
}

TEST(UploadReplies, BoardRepliesAreClassifiedAndValidOnesConsumed) {
  const std::string sx = Reply("SX", Bytes({0x18, 0x00}));
  const struct {
    const char* name;
    std::string bytes;
    std::uint32_t at;
    int code;
    bool emptied;
  } cases[] = {
      {"fewer than 8 bytes", "$$SX\x18", 0, 1, false},
      {"no $$", "abcdefghij\r\n", 0, 1, false},
      {"no CR LF yet", sx.substr(0, 8), 0, 1, false},
      {"reply shorter than 8 bytes", "xxxx$$A\r\n", 0, 1, false},
      {"wrong check byte: kept", Reply("SX", Bytes({0x18, 0x00}), 0x40), 0, 2, false},
      {"data reply", sx, 0, 3, true},
      {"start reply", Reply("AT", Bytes({0x18, 0x00})), 0, 3, true},
      {"handshake, '1' at byte 6", Reply("SS", Bytes({0x18, 0x02, '1', 0x36})), 0, 3, true},
      {"second loader's handshake, '0' at byte 6", Reply("SS", Bytes({0x18, 0x02, '0', 0x36})), 0, 4, true},
      {"behind line noise", "\r\n<OK\r\n" + sx, 0, 3, true},
      {"across the ring's end", sx, UartBufferSize - 5, 3, true},
      {"past the 512 bytes looked at", std::string(510, 'x') + sx, 0, 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Classify(c.bytes, c.at), c.code) << c.name;
    const bool emptied = Tesrik_UartInfo_OEM.WriteIndex == 0 && Tesrik_UartInfo_OEM.ReadIndex == 0;
    EXPECT_EQ(emptied, c.emptied) << c.name;
  }
}

TEST(UploadReplies, PanelAndCallerBufferReplies) {
  const std::string ok = Reply("SX", Bytes({0x18, 0x00}));
  const std::string bad = Reply("SX", Bytes({0x18, 0x00}), 1);
  const auto panel = [](const std::string& s) {
    return CheckPanelResMsg(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  };
  const auto caller = [](const std::string& s) {
    return WaitGnssResMsg(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  };
  EXPECT_EQ(panel("$\r\n"), 1);
  EXPECT_EQ(panel(ok), 3);
  EXPECT_EQ(panel(bad), 2);
  EXPECT_EQ(panel(ok.substr(0, 8)), 2) << "no CR LF at its end";
  EXPECT_EQ(panel("x" + ok), 2) << "not starting with $";

  EXPECT_EQ(caller("no reply here"), 0);
  EXPECT_EQ(caller(ok.substr(0, 7)), 3);
  EXPECT_EQ(caller(bad), 2);
  EXPECT_EQ(caller(Reply("SS", Bytes({0x18, 0x02, '1', 0x36}))), 1);
  EXPECT_EQ(caller(ok), 2);
}

// ---- the loaders ----

struct LoaderFolder {
  station_test::TempDir dir{"loader-sim"};
};

class LoaderSimulator : private LoaderFolder, public station_test::SimulatorProcess {
 public:
  LoaderSimulator(const std::string& tool, const Lines& args)
      : SimulatorProcess(tool, Arguments(args)) {}

  Lines Texts(const std::string& kind) {
    Answer("sync");
    return RecordTexts(dir.file("record.txt"), kind);
  }
  std::string Saved(int image) const { return ReadFileBytes(dir.file("image-" + std::to_string(image) + ".bin")); }

 private:
  Lines Arguments(const Lines& extra) const {
    Lines args = {"--record", dir.file("record.txt"), "--save", dir.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

Lines Faults(const Lines& faults) {
  Lines args;
  for (const std::string& f : faults) {
    args.push_back("--fault");
    args.push_back(f);
  }
  return args;
}

class UploadTest : public station_test::SandboxRootTest {
 protected:
  void SetUp() override {
    SandboxRootTest::SetUp();
    ASSERT_EQ(FirmwareCreatMonitorShareMemory(), 0);
    shared_monitor->JavaStartState = 1;
    CorsUpdate_Settings = CorsUpdateSettings{};
    CorsUpdate_Settings.PausePercent = 1;
    // A reply limit that elapses before a slow loader answers makes the
    // station send a block again that the loader already kept, so on a busy
    // machine a short one fails a sound upload: the limits are a safety net
    // here, and a case that needs one to elapse (a frame never answered)
    // shortens it with SilenceLimits.
    CorsUpdate_Settings.StartReplyMilliseconds = 10000;
    CorsUpdate_Settings.EndReplyMilliseconds = 10000;
    CorsUpdate_Settings.BlockReplyMilliseconds = 10000;
    PutFile(At("/brimlab/test/tmp/.keep"), "");
    PutFile(At("/sys/class/gpio/export"), "");
    PutFile(At("/sys/class/gpio/pioA7/direction"), "out");
    PutFile(At("/sys/class/gpio/pioA7/value"), "1");
    Forget();
  }
  void TearDown() override {
    if (fd_GnssPortB >= 0) close(fd_GnssPortB);
    if (fd_GnssPortC >= 0) close(fd_GnssPortC);
    fd_GnssPortB = fd_GnssPortC = -1;
    SandboxRootTest::TearDown();
  }
  static void Forget() {
    station_test::BoardCommands::Take();
    station_test::PowerBridge::Take();
    station_test::UpgradeBridge::Reset();
  }
  // Reply limits for a case where a frame goes unanswered: long beside a
  // loader's answer, short enough for the test to wait them out.
  static void SilenceLimits() {
    CorsUpdate_Settings.StartReplyMilliseconds = 1000;
    CorsUpdate_Settings.EndReplyMilliseconds = 1000;
    CorsUpdate_Settings.BlockReplyMilliseconds = 1000;
  }
  void Put(const char* boardPath, const std::string& bytes) { PutFile(At(boardPath), bytes); }
  bool Exists(const char* boardPath) const { return access(At(boardPath).c_str(), F_OK) == 0; }
  int OpenPort(const char* device) {
    return open(At(device).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  void RemoveImages() {
    for (const char* p : {OemImageOne, OemImageArm, OemImageW6, OemImageArmCopy, OemImageW6Copy, PanelImage})
      unlink(At(p).c_str());
  }
};

// ---- OEM board ----

class OemUpload : public UploadTest {
 protected:
  // Starts the board loader on "<root>/dev/ttyS3" and the station's end of
  // the port with the stand-in of the board link.
  void Board(const Lines& args) {
    link_.reset();
    if (fd_GnssPortB >= 0) close(fd_GnssPortB);
    fd_GnssPortB = -1;
    loader_.reset();
    Lines all = {"--link", At("/dev/ttyS3"), "--gpio", At("/sys/class/gpio/pioA7/value")};
    all.insert(all.end(), args.begin(), args.end());
    loader_.reset(new LoaderSimulator("oem_loader_simulator", all));
    ASSERT_TRUE(loader_->ok()) << loader_->error();
    fd_GnssPortB = OpenPort("/dev/ttyS3");
    ASSERT_GE(fd_GnssPortB, 0);
    link_.reset(new station_test::BoardLinkStandIn(fd_GnssPortB));
  }
  void TearDown() override {
    link_.reset();
    loader_.reset();
    UploadTest::TearDown();
  }
  // Posts the request and runs one cycle of the upload thread.
  int Upload() {
    Forget();
    FirmwareSetCorsUpdateOEM(1);
    CorsUpdatePass();
    return FirmwareReadCorsUpdateOEMState();
  }
  LoaderSimulator& Loader() { return *loader_; }

  std::unique_ptr<LoaderSimulator> loader_;
  std::unique_ptr<station_test::BoardLinkStandIn> link_;
};

TEST_F(OemUpload, OneImageGoesOutInBlocksClosedByTheCrcChainThenTheBoardResetsAndTheHostReboots) {
  // 300 bytes: blocks of 128, 128 and 44 (zero-padded). 256 bytes: its end
  // shows only by a read of nothing, so a third block of zeros follows and
  // counts in the CRC.
  for (std::size_t size : {300u, 256u}) {
    SCOPED_TRACE(size);
    const std::string image = Image(size, static_cast<unsigned>(size));
    Put(OemImageOne, image);
    Board({});
    {
      station_test::StdoutPipe console;
      EXPECT_EQ(Upload(), 2);
      const std::string last = "Last frame len:" + std::to_string(size % 128);
      EXPECT_NE(console.Text().find(last), std::string::npos) << last;
    }
    EXPECT_EQ(FirmwareReadCorsCBUProgress(), 100);
    EXPECT_EQ(station_test::PowerBridge::Take(), Lines{"reboot Update OEM"});
    EXPECT_EQ(station_test::UpgradeBridge::TakeSwitches(), 1);
    EXPECT_EQ(station_test::BoardCommands::Take(),
              (Lines{"interfacemode com2 compass compass on", "unlogall com2"}));
    EXPECT_FALSE(Exists(OemImageOne));

    const Lines images = Loader().Texts("IMAGE");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_TRUE(StartsWith(images[0], "1 arm blocks 3 crc ")) << images[0];
    EXPECT_TRUE(EndsWith(images[0], " ok")) << images[0];
    std::string expected = Padded(image);
    if (size % 128 == 0) expected += std::string(128, '\0');
    EXPECT_EQ(Loader().Saved(1), expected);
    // The direct commands before the reset, the reset itself, and the pulse
    // that starts the new firmware.
    const Lines commands = Loader().Texts("CMD");
    EXPECT_EQ(commands, (Lines{"interfacemode com2 compass compass on", "unlogall com2"}));
    EXPECT_EQ(Loader().Texts("RESET").size(), 2u);
    EXPECT_TRUE(Loader().Texts("CHECK").empty());
  }
}

TEST_F(OemUpload, TwoImagesTakeTheProgressToFiftyThenToHundred) {
  const std::string arm = Image(300, 1), w6 = Image(200, 2);
  Put(OemImageArm, arm);
  Put(OemImageW6, w6);
  Board({});
  std::atomic<bool> stop{false};
  std::vector<int> seen;
  std::thread watch([&] {
    while (!stop) {
      const int p = FirmwareReadCorsCBUProgress();
      if (seen.empty() || seen.back() != p) seen.push_back(p);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  FirmwareSetCorsCBUProgress(0);
  const int answer = Upload();
  stop = true;
  watch.join();
  EXPECT_EQ(answer, 2);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
  EXPECT_NE(std::find(seen.begin(), seen.end(), 50), seen.end()) << ::testing::PrintToString(seen);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_EQ(station_test::PowerBridge::Take(), Lines{"reboot Update OEM"});
  // Queued for the board before the port changed hands (the rest stays in
  // the link's queue, which the upgrade state no longer sends).
  EXPECT_EQ(station_test::BoardCommands::Take(), (Lines{"interfacemode com2 compass compass on", "unlogall com2",
                                                        "unlogall com2", "freset"}));

  const Lines images = Loader().Texts("IMAGE");
  ASSERT_EQ(images.size(), 2u);
  EXPECT_TRUE(StartsWith(images[0], "1 arm blocks 3 ") && EndsWith(images[0], " ok")) << images[0];
  EXPECT_TRUE(StartsWith(images[1], "2 w6 blocks 2 ") && EndsWith(images[1], " ok")) << images[1];
  EXPECT_EQ(Loader().Saved(1), Padded(arm));
  EXPECT_EQ(Loader().Saved(2), Padded(w6));
  // The second processor's loader is opened by command.
  const Lines commands = Loader().Texts("CMD");
  EXPECT_NE(std::find(commands.begin(), commands.end(), "updatereset"), commands.end());
  // The last pulse of the reset line starts the new firmware (the loader's
  // window opens and closes unused).
  EXPECT_EQ(Loader().Texts("BOOT"), (Lines{"arm", "w6", "arm"}));
  for (const char* p : {OemImageArm, OemImageW6, OemImageArmCopy, OemImageW6Copy}) EXPECT_FALSE(Exists(p)) << p;
}

TEST_F(OemUpload, ImagesAreCopiedByTheProgramWithoutWorldWrite) {
  // The copies exist while their image is sent; the mode is looked at when
  // the second image's copy is there (the first one is gone by then).
  Put(OemImageArm, Image(100, 3));
  Put(OemImageW6, Image(100, 4));
  Board({"--fault", "end:2:never"});
  SilenceLimits();
  std::atomic<bool> stop{false};
  std::atomic<int> mode{-1};
  std::thread watch([&] {
    struct stat st{};
    while (!stop) {
      if (stat(At(OemImageW6Copy).c_str(), &st) == 0) mode = static_cast<int>(st.st_mode & 07777);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_EQ(Upload(), 3);
  stop = true;
  watch.join();
  EXPECT_EQ(mode, 0644);
  EXPECT_EQ(ReadFileBytes(At(OemImageW6Copy)), Image(100, 4));
}

TEST_F(OemUpload, ImagesAreCheckedBeforeTheBoardPortChangesHands) {
  // Each refused request answers 3 at once: no command, no switch of the
  // board port, nothing written to it, no reboot, the images left in place.
  int uart[2];
  ASSERT_EQ(pipe2(uart, O_CLOEXEC | O_NONBLOCK), 0);
  fd_GnssPortB = uart[1];
  // The console tells a single image that is missing ("22") from one that
  // is there but can't be sent ("11"); the path goes to the log only.
  const struct {
    const char* name;
    std::vector<std::pair<const char*, std::string>> files;
    bool folder;  // the first image is a folder: it opens but can't be read
    const char* console;
  } cases[] = {
      {"no image", {}, false, "Can't find OEM update file 22\r"},
      {"empty single image", {{OemImageOne, ""}}, false, "Can't find OEM update file 11\r"},
      {"single image unreadable", {{OemImageOne, ""}}, true, "Can't find OEM update file 11\r"},
      {"only the first of two images", {{OemImageArm, Image(300, 1)}}, false, ""},
      {"first image above the 5 MiB buffer",
       {{OemImageArm, std::string(OemImageBufferSize + 1, 'a')}, {OemImageW6, Image(300, 2)}}, false, ""},
      {"second image above the 5 MiB buffer",
       {{OemImageArm, Image(300, 1)}, {OemImageW6, std::string(OemImageBufferSize + 1, 'b')}}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveImages();
    rmdir(At(OemImageOne).c_str());
    for (const auto& f : c.files) {
      if (c.folder && &f == &c.files.front()) ASSERT_EQ(mkdir(At(f.first).c_str(), 0755), 0);
      else Put(f.first, f.second);
    }
    Forget();
    FirmwareSetCorsUpdateOEM(1);
    {
      station_test::StdoutPipe console;
      CorsUpdatePass();
      const std::string shown = console.Text();
      EXPECT_EQ(shown.find("Can't find"), shown.rfind("Can't find")) << shown;
      if (*c.console != '\0') EXPECT_NE(shown.find(c.console), std::string::npos) << shown;
      else EXPECT_EQ(shown.find("Can't find"), std::string::npos) << shown;
      EXPECT_EQ(shown.find("/brimlab"), std::string::npos) << shown;
    }
    EXPECT_EQ(FirmwareReadCorsUpdateOEMState(), 3);
    EXPECT_EQ(station_test::UpgradeBridge::TakeSwitches(), 0);
    EXPECT_TRUE(station_test::BoardCommands::Take().empty());
    EXPECT_TRUE(station_test::PowerBridge::Take().empty());
    char byte;
    EXPECT_EQ(read(uart[0], &byte, 1), -1) << "bytes written to the board";
    for (const auto& f : c.files) EXPECT_TRUE(Exists(f.first)) << f.first;
  }
  rmdir(At(OemImageOne).c_str());
  close(uart[0]);
}

TEST_F(OemUpload, FailedRepliesAreSentAgainWithinLimitsAndAFailureRebootsTheHost) {
  // 600 bytes: five blocks. A wrong check byte, a reply cut short or none
  // at all costs the frame one more sending (the loader dropped it); a
  // late reply within the limit is taken. Eleven sendings of one block, or
  // no reply to the start or end frame in time, fail the upload: 3, and a
  // reboot that gives the board link back.
  const struct {
    const char* name;
    Lines faults;
    int answer;
    const char* reboot;
    bool image;
  } cases[] = {
      {"each kind of bad reply once", {"at:1:bad", "sx:2:bad", "sx:3:part", "sx:4:never"}, 2, "reboot Update OEM", true},
      {"a late reply", {"sx:2:late:100"}, 2, "reboot Update OEM", true},
      {"a block refused eleven times", {"sx:2-12:bad"}, 3, "reboot Update OEM failed", false},
      {"ten refusals, then taken", {"sx:2-11:bad"}, 2, "reboot Update OEM", true},
      {"no reply to the start frame", {"at:*:never"}, 3, "reboot Update OEM failed", false},
      {"no reply to the end frame", {"end:*:never"}, 3, "reboot Update OEM failed", true},
  };
  const CorsUpdateSettings limits = CorsUpdate_Settings;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = Image(600, 9);
    Put(OemImageOne, image);
    Board(Faults(c.faults));
    CorsUpdate_Settings = limits;
    for (const std::string& f : c.faults)
      if (EndsWith(f, ":never")) SilenceLimits();
    EXPECT_EQ(Upload(), c.answer);
    EXPECT_EQ(station_test::PowerBridge::Take(), Lines{c.reboot});
    const Lines images = Loader().Texts("IMAGE");
    if (c.image) {
      ASSERT_EQ(images.size(), 1u);
      EXPECT_TRUE(EndsWith(images[0], " ok")) << images[0];
      EXPECT_EQ(Loader().Saved(1), Padded(image));
    } else {
      EXPECT_TRUE(images.empty());
    }
    // A failed upload keeps its image for another try.
    EXPECT_EQ(Exists(OemImageOne), c.answer != 2);
  }
}

TEST_F(OemUpload, AHandshakeReplyWithZeroAtByteSixOpensOnlyTheSingleImageAndSecondLoaders) {
  Put(OemImageOne, Image(300, 5));
  Board({"--ss-zero", "arm"});
  EXPECT_EQ(Upload(), 2);
  EXPECT_EQ(station_test::PowerBridge::Take(), Lines{"reboot Update OEM"});

  // Handshakes that are never accepted end by their number: fewer of them.
  CorsUpdate_Settings.HandshakeLimit = 300;
  Put(OemImageArm, Image(300, 6));
  Put(OemImageW6, Image(300, 7));
  Board({"--ss-zero", "arm"});
  EXPECT_EQ(Upload(), 3);
  EXPECT_EQ(station_test::PowerBridge::Take(), Lines{"reboot Upgrade Send SS error!"});
  EXPECT_TRUE(Loader().Texts("IMAGE").empty());
  EXPECT_EQ(Loader().Texts("REPLY"), Lines{"ss 1 ok"}) << "the loader answers its first handshake only";
}

// ---- front panel ----

class PanelUpload : public UploadTest {
 protected:
  void Panel(const Lines& args) {
    StopReceiving();
    if (fd_GnssPortC >= 0) close(fd_GnssPortC);
    fd_GnssPortC = -1;
    loader_.reset();
    Lines all = {"--link", At("/dev/ttyS2")};
    all.insert(all.end(), args.begin(), args.end());
    loader_.reset(new LoaderSimulator("panel_loader_simulator", all));
    ASSERT_TRUE(loader_->ok()) << loader_->error();
    fd_GnssPortC = OpenPort("/dev/ttyS2");
    ASSERT_GE(fd_GnssPortC, 0);
    stop_ = false;
    receiver_ = std::thread([this] {
      while (!stop_) GnssUartRecv_Pass();
    });
  }
  void StopReceiving() {
    stop_ = true;
    if (receiver_.joinable()) receiver_.join();
  }
  void TearDown() override {
    StopReceiving();
    loader_.reset();
    UploadTest::TearDown();
  }
  int Upload() {
    Forget();
    FirmwareSetCorsUpdatePanel(1);
    CorsUpdatePass();
    return FirmwareReadCorsUpdatePanelState();
  }
  static std::string WithHeader(const std::string& data) { return std::string(PanelImageHeaderLength, 'H') + data; }

  std::unique_ptr<LoaderSimulator> loader_;
  std::atomic<bool> stop_{false};
  std::thread receiver_;
};

TEST_F(PanelUpload, TheDataBehindTheHeaderGoesOutAfterFresetAndIsClosedByTheImageCrc) {
  const struct {
    std::size_t size;
    const char* blocks;
    const char* verdict;
  } cases[] = {
      {300, "blocks 3 ", " ok"},
      {256, "blocks 2 ", " ok padded"},  // closed over 384 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string data = Image(c.size, 11);
    Put(PanelImage, WithHeader(data));
    Panel({});
    EXPECT_EQ(Upload(), 2);
    EXPECT_EQ(FirmwareReadCorsCBUProgress(), 100);
    EXPECT_FALSE(Exists(PanelImage));
    EXPECT_TRUE(station_test::PowerBridge::Take().empty()) << "a panel upload does not reboot";
    EXPECT_EQ(loader_->Texts("CMD"), Lines{"freset"});
    EXPECT_EQ(loader_->Texts("BOOT"), Lines{"panel"});
    const Lines images = loader_->Texts("IMAGE");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_TRUE(StartsWith(images[0], std::string("1 panel ") + c.blocks)) << images[0];
    EXPECT_TRUE(EndsWith(images[0], c.verdict)) << images[0];
    EXPECT_EQ(loader_->Saved(1), Padded(data));
    EXPECT_TRUE(loader_->Texts("CHECK").empty());
  }
}

TEST_F(PanelUpload, WrongRepliesAreRetriedAndTooManyFailTheUploadWithTheEndFrameSentAnyway) {
  const struct {
    const char* name;
    Lines faults;
    int answer;
    bool image;  // the loader saw the end frame after the blocks
  } cases[] = {
      {"three blocks refused once each", {"sx:1:bad", "sx:3:bad", "sx:5:bad"}, 2, true},
      {"eleven refusals in a row", {"sx:2-12:bad"}, 3, true},
      {"no handshake reply", {"ss:*:never"}, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = Image(500, 13);
    Put(PanelImage, WithHeader(data));
    Panel(Faults(c.faults));
    EXPECT_EQ(Upload(), c.answer);
    EXPECT_EQ(FirmwareReadCorsCBUProgress(), c.answer == 2 ? 100 : 255);
    const Lines images = loader_->Texts("IMAGE");
    EXPECT_EQ(images.size(), c.image ? 1u : 0u);
    if (c.answer == 2) {
      EXPECT_EQ(loader_->Saved(1), Padded(data));
    } else {
      // The end frame went out: taken as an image (whose CRC can't match)
      // or ignored by a loader that never opened.
      const Lines rx = loader_->Texts("RX");
      EXPECT_TRUE(!images.empty() || std::find(rx.begin(), rx.end(), "sx ignored") != rx.end());
      EXPECT_TRUE(Exists(PanelImage));
    }
  }
}

TEST_F(PanelUpload, ImagesWithoutDataOrAboveTheLimitAreRefusedBeforeThePanelIsTouched) {
  int line[2];
  ASSERT_EQ(pipe2(line, O_CLOEXEC | O_NONBLOCK), 0);
  fd_GnssPortC = line[1];
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"header only", std::string(PanelImageHeaderLength, 'H')},
      {"data above 1 MiB - 128", WithHeader(std::string(PanelImageDataLimit + 1, 'd'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put(PanelImage, c.bytes);
    EXPECT_EQ(Upload(), 3);
    EXPECT_EQ(FirmwareReadCorsCBUProgress(), 255);
    char byte;
    EXPECT_EQ(read(line[0], &byte, 1), -1) << "bytes written to the panel";
    EXPECT_TRUE(Exists(PanelImage));
  }
  close(line[0]);
}

TEST_F(PanelUpload, AMissingImageIsAnsweredWithinASecond) {
  // The answer comes before any pause of the cycle.
  CorsUpdate_Settings.PausePercent = 20;
  const auto posted = std::chrono::steady_clock::now();
  FirmwareSetCorsUpdatePanel(1);
  std::thread cycle([] { CorsUpdatePass(); });
  while (FirmwareReadCorsUpdatePanelState() == 1 && std::chrono::steady_clock::now() - posted < std::chrono::seconds(1))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(FirmwareReadCorsUpdatePanelState(), 3);
  EXPECT_EQ(FirmwareReadCorsCBUProgress(), 255);
  cycle.join();
}

}  // namespace
