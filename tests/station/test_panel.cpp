// The front panel's protocol, station side, driven the way the control loop
// drives it: bytes appended to the panel ring as the receive thread appends
// them, the frame handler run, and the station's frames read back on the
// panel's end of a pty (cut and CRC-checked by the panel simulator's own
// code, not the station's). The shared records are real segments with their
// fixed keys, in the sandbox's private IPC namespace; the start-up's panel
// functions are recording stand-ins.

#include "panel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "PanelBridgeRecorder.h"
#include "PtyPair.h"
#include "StdoutPipe.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"
#include "sharememory.h"
#include "shm_accessors.h"
#include "sim_panel.h"
#include "uart.h"

namespace {

using station_test::PanelBridge;
using panel_sim::Frame;
using panel_sim::Header;

// Lowest byte first: Le(8080, 2) is 90 1F, and Le(65536, 4) is 00 00 01 00. Bits that do not fit
// into the given number of bytes are dropped without notice, so the caller has to choose the
// width.
std::string Le(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// The CRC covers everything before it and comes from the panel simulator, so an error in the
// station's GetCRC cannot hide itself in the expected frames.
std::string Sealed(const std::string& bytes) { return bytes + Le(panel_sim::Crc32(bytes), 4); }

// Takes numbers instead of a literal, because a zero byte would end a literal that is converted to
// a string.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// The fixed frame of an id: its own header with payload length 1, the byte.
std::string Fixed(std::uint16_t id, int value) { return Sealed(Header(id, 1) + static_cast<char>(value)); }

// The acknowledge of a request: its header, the byte.
std::string Ack(const std::string& request, int value) { return Sealed(request.substr(0, 28) + static_cast<char>(value)); }

// A text in a zeroed field of `width` bytes.
std::string Field(const std::string& text, std::size_t width) {
  std::string f = text.substr(0, width);
  f.resize(width, '\0');
  return f;
}

// Arrive fills the ring, Tesrik_PanelMsg_Handle takes the frames from it and answers through
// fd_GnssPortC, and ReadUntil collects the answers from the other end of the pty. The handler is
// called on the test's own thread, so its work on the shared records is done once Exchange
// returns.
class PanelProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    Vandra::Sysroot() = root_.path();
    ASSERT_TRUE(panel_.ok());
    fd_GnssPortC = open(panel_.port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd_GnssPortC, 0);
    ASSERT_EQ(set_port(fd_GnssPortC, 115200, 8, 'N', 1), 0);
    ASSERT_EQ(FirmwareCreatConfigShareMemory(), 0);
    ASSERT_EQ(FirmwareCreatMonitorShareMemory(), 0);
    ASSERT_EQ(FirmwareCreatNmeaInfoShareMemory(), 0);
    PanelBridge::SetPins("135790", "2468");
  }
  void TearDown() override {
    close(fd_GnssPortC);
    fd_GnssPortC = -1;
    Vandra::Sysroot().clear();
  }

  // Appends bytes to the panel ring, as the receive thread does.
  static void Arrive(const std::string& bytes) {
    pthread_mutex_lock(&mut_panelMsg);
    MessageToUartBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()),
                        &Tesrik_UartInfo_Panel);
    pthread_mutex_unlock(&mut_panelMsg);
  }

  // The station's frames that reach the panel, up to and including the
  // `count`-th one equal to `last` (at most 2 s).
  std::vector<std::string> ReadUntil(const std::string& last, int count = 1) {
    std::vector<std::string> frames;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      // The awaited frame has to be the newest one. A frame that arrives behind it in the same
      // read makes this test fail until the time is up, so last must really be the final frame of
      // the exchange.
      if (!frames.empty() && frames.back() == last && std::count(frames.begin(), frames.end(), last) >= count)
        return frames;
      pollfd p{panel_.board, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char chunk[8192];
      const ssize_t n = read(panel_.board, chunk, sizeof chunk);
      // A read follows no frame border, so it may complete no frame or several. The cutter is a
      // member, so a frame begun in one read can be finished by the next, even across two calls.
      if (n > 0) cutter_.Feed(chunk, static_cast<std::size_t>(n), frames);
    }
    ADD_FAILURE() << "the station's frames stopped before the expected one";
    return frames;
  }

  // Every call in `calls` is appended and followed by one run of the
  // handler; then a sync request closes the exchange. Returns the station's
  // frames before the sync frame that answers it.
  std::vector<std::string> Exchange(const std::vector<std::string>& calls) {
    for (const std::string& bytes : calls) {
      Arrive(bytes);
      Tesrik_PanelMsg_Handle();
    }
    // The answer to this sync marks the end of the exchange. Without it a request that gets no
    // reply, such as an unknown id, could be told from a slow one just by waiting out the time
    // limit.
    Arrive(Frame(PanelMsg_Sync, ""));
    Tesrik_PanelMsg_Handle();
    // A sync request among the calls is answered by the same frame as the
    // closing one; the pty may hand the two over in separate reads.
    const int syncs = 1 + static_cast<int>(std::count(calls.begin(), calls.end(), Frame(PanelMsg_Sync, "")));
    // syncs is 2 when one call is itself a sync frame. Dropping the last frame then removes the
    // closing answer and leaves the first one for the caller. A sync joined to other bytes in one
    // call would not be counted.
    std::vector<std::string> frames = ReadUntil(Fixed(PanelMsg_Sync, 1), syncs);
    if (!frames.empty()) frames.pop_back();
    return frames;
  }
  std::vector<std::string> Exchange(const std::string& bytes) { return Exchange(std::vector<std::string>{bytes}); }

  // Writes one whole configuration record, changed by `edit`.
  static void EditConfig(const std::function<void(CorsConfigPara&)>& edit) {
    auto config = std::make_unique<CorsConfigPara>();
    FirmwareReadCorsConfigPara(config.get());
    edit(*config);
    WebSetConfig(config.get());
  }

  // Makes a USB disk present ("/proc/scsi/usb-storage" lists a host).
  void PlugUsbDisk() {
    for (const char* dir : {"proc", "proc/scsi", "proc/scsi/usb-storage", "proc/scsi/usb-storage/0"})
      ASSERT_EQ(mkdir(root_.file(dir).c_str(), 0755), 0);
  }

  station_test::TempDir root_{"panel-root"};
  station_test::PtyPair panel_;
  panel_sim::FrameCutter cutter_;
};

// ---------------------------------------------------------------------------
// Frames and CRC
// ---------------------------------------------------------------------------

TEST_F(PanelProtocol, CrcAndTheFixedFramesByteForByte) {
  // The first 28 bytes are the header: AA 44 12, the message id 12 in bytes 4 and 5, and the
  // payload length 1 in bytes 8 and 9, lowest byte first. One payload byte makes 29, and the CRC
  // brings the frame to 33.
  const std::string sync29 = Bytes({0xAA, 0x44, 0x12, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00}) + std::string(18, '\0') + '\x01';
  ASSERT_EQ(sync29.size(), 29u);
  EXPECT_EQ(GetCRC(reinterpret_cast<const unsigned char*>(sync29.data()), 29), panel_sim::Crc32(sync29));
  const std::string whole = Sealed(sync29);
  EXPECT_EQ(GetCRC(reinterpret_cast<const unsigned char*>(whole.data()), 33), 0u) << "an intact frame checks to 0";
  EXPECT_EQ(GetCRC(nullptr, 10), 0u);

  // The last two entries show that SendVerifyResult sends 1 for a value such as 7 and 0 for 0.
  // Their byte is added as a char, since a literal holding just a zero byte would add nothing.
  const std::vector<std::pair<std::function<int()>, std::string>> senders = {
      {SendSynCommand, sync29},
      {SendRebootCommand, Header(1, 1) + '\x01'},
      {SendShutdownCommand, Header(10, 1) + '\x01'},
      {SendResumeCommand, Header(0, 1) + '\x01'},
      {[] { return SendVerifyResult(7); }, Header(13, 1) + '\x01'},
      {[] { return SendVerifyResult(0); }, Header(13, 1) + '\x00'},
  };
  for (const auto& s : senders) {
    EXPECT_EQ(s.first(), 0);
    EXPECT_EQ(ReadUntil(Sealed(s.second)).size(), 1u) << "one frame, exactly the expected 33 bytes";
  }
}

// ---------------------------------------------------------------------------
// Frame search
// ---------------------------------------------------------------------------

TEST_F(PanelProtocol, FramesAreFoundHoweverTheBytesArrive) {
  const std::string echo = Frame(PanelMsg_Echo, "");
  const std::string echoReply = Sealed(echo.substr(0, 28));
  const std::string status = Frame(PanelMsg_Echo, "xyz");  // a payload the echo leaves out
  // The echo copies the request's header unchanged, so this reply still announces 3 payload bytes
  // although none follow.
  const std::string statusReply = Sealed(status.substr(0, 28));
  auto each = [](const std::string& s) {
    std::vector<std::string> bytes;
    for (char c : s) bytes.emplace_back(1, c);
    return bytes;
  };
  // A header claiming more than 1024 payload bytes, itself holding no sync.
  const std::string tooLong = Header(PanelMsg_Echo, 1025).substr(0, 10);

  struct Case {
    const char* name;
    std::vector<std::string> calls;  // one handler run after each
    std::vector<std::string> replies;
  };
  // In the 1025 case ten header bytes are enough to show the length, and a good frame follows at
  // once, so the bytes that the header claims must not be skipped. In the last case seven bytes
  // precede the echo, so bytes 8 and 9, where the length stands, are the echo's own 44 12: lowest
  // byte first that is 0x1244, or 4676, above the limit of 1024. The search has to resume inside
  // the refused header to find the echo.
  const std::vector<Case> cases = {
      {"whole", {echo}, {echoReply}},
      {"byte by byte, one run per byte", each(echo), {echoReply}},
      {"split inside the header", {echo.substr(0, 7), echo.substr(7)}, {echoReply}},
      {"split inside the CRC", {echo.substr(0, 30), echo.substr(30)}, {echoReply}},
      {"behind a stray byte", {"\x55" + echo}, {echoReply}},
      {"AA AA 44 12: the second AA starts it", {"\x55\xAA" + echo}, {echoReply}},
      {"AA 44 AA 44 12", {"\xAA\x44" + echo}, {echoReply}},
      {"two frames back to back", {echo + status}, {echoReply, statusReply}},
      {"garbage between two frames", {echo + Bytes({0x01, 0x02, 0xAA, 0x44, 0x00}) + status}, {echoReply, statusReply}},
      {"garbage at the end of a call", {echo + "\x13\x37", status}, {echoReply, statusReply}},
      {"a header announcing 1025 bytes is skipped", {tooLong + echo}, {echoReply}},
      {"a sync inside a refused header", {Bytes({0xAA, 0x44, 0x12, 0, 0, 0, 0}) + echo}, {echoReply}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Exchange(c.calls), c.replies) << c.name;
  }
}

TEST_F(PanelProtocol, LongFramesUpTo1024PayloadBytesAreTaken) {
  station_test::LogCapture log;
  const std::string text600 = "{\"wifiName\":\"" + std::string(580, 'w') + "\"}";
  const std::string text1024(1024, 's');
  EXPECT_TRUE(Exchange({Frame(PanelMsg_Settings, text600), Frame(PanelMsg_Settings, text1024)}).empty());
  // TakeSettings hands over the recorded texts and clears them, which is why it can return nothing
  // after the refused frame below.
  EXPECT_EQ(PanelBridge::TakeSettings(), (std::vector<std::string>{text600, text1024}));

  EXPECT_TRUE(Exchange(Frame(PanelMsg_Settings, text1024 + "!")).empty());
  EXPECT_TRUE(PanelBridge::TakeSettings().empty());
  EXPECT_TRUE(log.Contains("Panel frame refused: message 513 announces 1025 payload bytes (at most 1024)"));
}

TEST_F(PanelProtocol, ABadCrcIsAnsweredWithAcknowledge0AndTheRequestsHeader) {
  for (const auto& request : {Frame(PanelMsg_Sync, ""), Frame(PanelMsg_Status, ""), Frame(PanelMsg_IPAddress, Bytes({10, 0, 0, 1})),
                              Frame(PanelMsg_Restart, "\x01"), Frame(777, "abc")}) {
    std::string bad = request;
    // One flipped bit in the last CRC byte leaves header and payload intact, so the acknowledge
    // can repeat the header. This also holds for requests that get no acknowledge when intact,
    // such as the restart and an unknown id.
    bad.back() = static_cast<char>(bad.back() ^ 0x01);
    EXPECT_EQ(Exchange(bad), std::vector<std::string>{Ack(request, 0)}) << panel_sim::Hex(request);
  }
  EXPECT_EQ(FirmwareReadCorsRestartConfig(), 0) << "a refused frame changes nothing";
  int32_t ip[4];
  FirmwareReadCorsIPAddr(ip);
  EXPECT_EQ(ip[0], 0);
}

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

TEST_F(PanelProtocol, EachMessageHasItsEffectAndItsReply) {
  struct Case {
    const char* name;
    std::string request;
    std::function<std::vector<std::string>(const std::string&)> replies;  // from the request
    std::function<void()> check;
  };
  auto none = [](const std::string&) { return std::vector<std::string>{}; };
  auto ack1 = [](const std::string& r) { return std::vector<std::string>{Ack(r, 1)}; };
  auto ack0 = [](const std::string& r) { return std::vector<std::string>{Ack(r, 0)}; };
  auto octets = [](int (*reader)(int32_t*)) {
    int32_t v[4];
    reader(v);
    return std::vector<int>{v[0], v[1], v[2], v[3]};
  };

  const std::vector<Case> cases = {
      {"0 factory restore byte", Frame(0, "\x01"), none, [] { EXPECT_EQ(FirmwareReadCorsResumeState(), 1); }},
      {"1 with 0 leaves the restart byte", Frame(1, std::string(1, '\0')), none, [] { EXPECT_EQ(FirmwareReadCorsRestartConfig(), 0); }},
      {"1 restart", Frame(1, "\x05"), none, [] { EXPECT_EQ(FirmwareReadCorsRestartConfig(), 1); }},
      {"2 address", Frame(2, Bytes({192, 168, 1, 50})), ack1,
       [&] {
         EXPECT_EQ(octets(FirmwareReadCorsIPAddr), (std::vector<int>{192, 168, 1, 50}));
         EXPECT_EQ(FirmwareReadCorsConfigIsSave(), 1);
         // Cleared so that the next case sees the flag set by its own request and not by this one.
         FirmwareSetCorsConfigSave(0);
       }},
      {"3 netmask", Frame(3, Bytes({255, 255, 252, 0})), ack1,
       [&] {
         EXPECT_EQ(octets(FirmwareReadCorsSubNetMask), (std::vector<int>{255, 255, 252, 0}));
         EXPECT_EQ(FirmwareReadCorsConfigIsSave(), 1);
         FirmwareSetCorsConfigSave(0);
       }},
      {"4 gateway", Frame(4, Bytes({192, 168, 1, 1})), ack1,
       [&] {
         EXPECT_EQ(octets(FirmwareReadCorsGateWay), (std::vector<int>{192, 168, 1, 1}));
         EXPECT_EQ(FirmwareReadCorsConfigIsSave(), 1);
         FirmwareSetCorsConfigSave(0);
       }},
      {"2 with three octets is refused", Frame(2, Bytes({10, 0, 0})), ack0,
       [&] { EXPECT_EQ(octets(FirmwareReadCorsIPAddr), (std::vector<int>{192, 168, 1, 50})); }},
      {"5 HTTP port", Frame(5, Le(8080, 2)), ack1, [] { EXPECT_EQ(FirmwareReadCorsHttpPort(), 8080); }},
      {"6 FTP port", Frame(6, Le(65535, 2)), ack1, [] { EXPECT_EQ(FirmwareReadCorsFtpPort(), 65535); }},
      {"6 with one byte is refused", Frame(6, "\x15"), ack0, [] { EXPECT_EQ(FirmwareReadCorsFtpPort(), 65535); }},
      {"7 DHCP", Frame(7, "\x01"), ack1,
       [] {
         EXPECT_EQ(FirmwareReadCorsIsAutoGetIP(), 1);
         EXPECT_EQ(FirmwareReadCorsConfigIsSave(), 1);
       }},
      {"8 USB disk while none is present", Frame(8, "\x01"), ack0, [] { EXPECT_EQ(FirmwareReadCorsRecUsrRecDevice(1), 0); }},
      {"10 shutdown byte", Frame(10, "\x01"), none, [] { EXPECT_EQ(FirmwareReadCorsShutdownConfig(), 1); }},
      {"11 power report", Frame(11, "+\x19\x01\x50"), none,
       [] {
         // The payload is sign, degrees, supply and battery: '+' with 0x19 gives 25, then comes 1,
         // and 0x50 gives 80. In the later cases '-' and '?' both make the temperature negative.
         EXPECT_EQ(FirmwareReadCorsTemperature(), 25);
         EXPECT_EQ(FirmwareReadCorsPowerSupply(), 1);
         EXPECT_EQ(FirmwareReadCorsBatteryPower(), 80);
       }},
      {"11 with '-' and 5", Frame(11, Bytes({'-', 5, 0, 7})), none,
       [] {
         EXPECT_EQ(FirmwareReadCorsTemperature(), -5);
         EXPECT_EQ(FirmwareReadCorsPowerSupply(), 0);
         EXPECT_EQ(FirmwareReadCorsBatteryPower(), 7);
       }},
      {"11 with any other sign byte is negative", Frame(11, "?\x0C\x01\x64"), none,
       [] { EXPECT_EQ(FirmwareReadCorsTemperature(), -12); }},
      {"11 short is ignored", Frame(11, "+\x30"), none, [] { EXPECT_EQ(FirmwareReadCorsTemperature(), -12); }},
      {"12 sync", Frame(12, ""), [](const std::string&) { return std::vector<std::string>{Fixed(12, 1)}; }, [] {}},
      {"513 settings", Frame(513, "{\"httpPort\":\"8080\"}"), none,
       [] { EXPECT_EQ(PanelBridge::TakeSettings(), std::vector<std::string>{"{\"httpPort\":\"8080\"}"}); }},
      {"514 echo", Frame(514, "ignored"), [](const std::string& r) { return std::vector<std::string>{Sealed(r.substr(0, 28))}; }, [] {}},
      {"an unknown id", Frame(3000, "\x01\x02"), none, [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Exchange(c.request), c.replies(c.request));
    c.check();
  }
}

TEST_F(PanelProtocol, RecordingDeviceFollowsTheUsbDisk) {
  PlugUsbDisk();
  const std::string usb = Frame(8, "\x01"), card = Frame(8, "\x02");
  EXPECT_EQ(Exchange(usb), std::vector<std::string>{Ack(usb, 1)});
  EXPECT_EQ(FirmwareReadCorsRecUsrRecDevice(1), 1);
  EXPECT_EQ(Exchange(card), std::vector<std::string>{Ack(card, 1)}) << "any value but 1 means the card";
  EXPECT_EQ(FirmwareReadCorsRecUsrRecDevice(1), 0);
}

TEST_F(PanelProtocol, AFormatIsAcknowledgedOnceTheControlLoopHasRunIt) {
  EXPECT_EQ(Tesrik_PanelMsg_FormatDone(1), 0) << "no panel request waiting: nothing to answer";

  // The request is answered in two steps: the handler sets the shared format byte, and the
  // acknowledge goes out when the control loop reports the result through
  // Tesrik_PanelMsg_FormatDone. Its return value tells whether a request was waiting, so a second
  // report for the same format returns 0.
  const std::string format = Frame(9, "\x01");
  EXPECT_TRUE(Exchange(format).empty()) << "no answer before the format has run";
  EXPECT_EQ(FirmwareReadCorsFormatIntState(), 1);
  EXPECT_EQ(Tesrik_PanelMsg_FormatDone(1), 1);
  EXPECT_EQ(ReadUntil(Ack(format, 1)).size(), 1u);
  EXPECT_EQ(Tesrik_PanelMsg_FormatDone(1), 0) << "answered once";

  EXPECT_TRUE(Exchange(format).empty());
  EXPECT_EQ(Tesrik_PanelMsg_FormatDone(0), 1);
  EXPECT_EQ(ReadUntil(Ack(format, 0)).size(), 1u) << "a failed format is answered 0";

  // Asked, then called off before the loop came round: the byte is cleared,
  // the call-off acknowledged, and the loop's report answers nothing.
  const std::string off = Frame(9, std::string(1, '\0'));
  EXPECT_EQ(Exchange({format, off}), std::vector<std::string>{Ack(off, 1)});
  EXPECT_EQ(FirmwareReadCorsFormatIntState(), 0);
  EXPECT_EQ(Tesrik_PanelMsg_FormatDone(1), 0);
}

TEST_F(PanelProtocol, StatusJsonCarriesTheStatusTextCutToTheBuffer) {
  const std::string request = Frame(PanelMsg_StatusJson, "");
  PanelBridge::SetStatusText("{\"Version\":\"1\"}");
  EXPECT_EQ(Exchange(request), std::vector<std::string>{Sealed(request.substr(0, 28) + "{\"Version\":\"1\"}")});
  // The largest reply is 5120 bytes; 28 for the header and 4 for the CRC leave 5088 for the text.
  // A longer text is cut to that room, not refused.
  EXPECT_EQ(PanelBridge::LastStatusRoom(), 5088);

  const std::string huge(6000, 'j');
  PanelBridge::SetStatusText(huge);
  const auto frames = Exchange(request);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], Sealed(request.substr(0, 28) + huge.substr(0, 5088)));
  EXPECT_EQ(frames[0].size(), 5120u);
}

TEST_F(PanelProtocol, StatusReplyFieldsAndTheWideFreeSpace) {
  EditConfig([](CorsConfigPara& c) {
    std::memcpy(c.SerialNum, "T8202024000123", 14);
    std::memcpy(c.HWVersion, "HW-V3.20", 8);
    const int32_t ip[4] = {192, 168, 1, 50}, mask[4] = {255, 255, 255, 0}, gw[4] = {192, 168, 1, 1};
    std::memcpy(c.IPAddr, ip, sizeof ip);
    std::memcpy(c.SubNetMask, mask, sizeof mask);
    std::memcpy(c.GateWay, gw, sizeof gw);
    c.HttpPort = 8080;
    c.FtpPort = 2121;
    c.AutoGetIP = 1;
  });
  FirmwareSetCorsRecUsrRecDevice(1, 1);
  FirmwareSetCorsFormatIntState(2);
  tga_Gga_Info gga{};
  gga.Longitude = 12030.5;
  gga.Londir = 'E';
  gga.Latitude = 3015.25;
  gga.Latdir = 'N';
  gga.Altitude = 12345.5;  // "12345.5000" is cut to its 8-byte field
  FirmwareSetNmeaGga(&gga);
  auto block = std::make_unique<M925Message>();
  std::memset(block.get(), 0, sizeof *block);
  block->Header.UsedSatNum = 11;
  // PDOP is held in tenths, so 12 appears as the text 1.2 in a 4-byte field.
  block->Header.PDOP = 12;
  FirmwareSetM925MessageParameter(block.get());

  // The gateway comes before the netmask here. Numbers sent as text are padded with zero bytes:
  // 3015.2500000 has 12 characters in a field of 13, while 12030.5000000 fills its 13. The parts
  // add up to 12 + 2 + 4 + 13 + 1 + 13 + 1 + 8 + 4 + 10 + 14 + 8 = 90 bytes.
  const std::string fixedPart = Bytes({192, 168, 1, 50, 192, 168, 1, 1, 255, 255, 255, 0}) + Le(8080, 2) +
                                Bytes({1, 1, 2, 11}) + Field("12030.5000000", 13) + "E" + Field("3015.2500000", 13) +
                                "N" + Field("12345.50", 8) + Field("1.2", 4) + std::string(10, '\0') +
                                "T8202024000123" + "HW-V3.20";
  ASSERT_EQ(fixedPart.size(), 118u - 28u);

  struct Case {
    float free;
    std::string freeField;
    bool wide;
  };
  // The width changes when the value no longer fits into two bytes. The fraction is dropped first,
  // so 65535.9 is still sent as 65535 in two bytes, while 65536 needs four. A negative value is
  // sent as 0.
  const std::vector<Case> cases = {
      {1000.0f, Le(1000, 2), false},    {65535.9f, Le(65535, 2), false}, {65536.0f, Le(65536, 4), true},
      {70000.0f, Le(70000, 4), true},   {-3.0f, Le(0, 2), false},
  };
  const std::string request = Frame(PanelMsg_Status, "");
  for (const Case& c : cases) {
    FirmwareSetCorsIntFreeSpace(c.free);
    std::string header = request.substr(0, 28);
    // Byte 20 of the header tells the panel which layout follows; the other header bytes are the
    // request's own.
    header[20] = c.wide ? 1 : 0;
    const std::string expected = Sealed(header + fixedPart + c.freeField + Le(2121, 2));
    const auto frames = Exchange(request);
    ASSERT_EQ(frames.size(), 1u) << c.free;
    EXPECT_EQ(panel_sim::Hex(frames[0]), panel_sim::Hex(expected)) << c.free;
    // 118 bytes of header and fixed fields, 2 or 4 of free space, 2 of FTP port and 4 of CRC make
    // 126 or 128.
    EXPECT_EQ(frames[0].size(), c.wide ? 128u : 126u) << c.free;
    // The FTP port sits behind the free space: 120-121, or 122-123 when wide.
    EXPECT_EQ(frames[0].substr(c.wide ? 122 : 120, 2), Le(2121, 2)) << c.free;
  }
}

// ---------------------------------------------------------------------------
// Login
// ---------------------------------------------------------------------------

std::int64_t g_now = 1000000;
// Time stands still until a test moves g_now, so the lock can be checked to the millisecond
// without waiting. g_now is not set back between tests.
std::int64_t FakeNow() { return g_now; }

class PanelLogin : public PanelProtocol {
 protected:
  void SetUp() override {
    PanelProtocol::SetUp();
    SetPanelClockSource(FakeNow);
  }
  void TearDown() override {
    SetPanelClockSource(nullptr);
    PanelProtocol::TearDown();
  }
  // The verify frame's byte for a login (-1 when none came).
  int Login(int type, const std::string& digits) {
    const auto frames = Exchange(Frame(PanelMsg_Login, std::string(1, static_cast<char>(type)) + digits));
    // The header is compared first, because an acknowledge also carries its value in byte 28. A
    // result of -1 thus keeps a missing or foreign answer apart from a refusal, which is 0.
    if (frames.size() != 1 || frames[0].compare(0, 28, Header(13, 1)) != 0) return -1;
    return frames[0][28];
  }
};

TEST_F(PanelLogin, UserTypesAndTheirPins) {
  struct Case {
    int type;
    std::string digits;
    int verdict;
  };
  // Types 2 and 3 are both checked against the 4-digit PIN and type 1 against the 6-digit one.
  // Types 0 and 4 are refused even with digits that would suit another type.
  const std::vector<Case> cases = {
      {1, "135790", 1}, {1, "135791", 0}, {1, "035790", 0}, {1, "13579", 0}, {1, "2468", 0},
      {2, "2468", 1},   {2, "2469", 0},   {2, "246", 0},    {2, "135790", 0},
      {3, "2468", 1},   {3, "1357", 0},   {4, "2468", 0},   {0, "135790", 0},
      {1, "1357900", 1},  // digits beyond the PIN's length are not looked at
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Login(c.type, c.digits), c.verdict) << "type " << c.type << " digits " << c.digits;
    if (c.verdict == 1) continue;
    EXPECT_EQ(Login(2, "2468"), 1) << "a right PIN after a wrong one";  // keeps the lock-out away
  }
}

TEST_F(PanelLogin, WithoutAConfiguredPinEveryLoginFails) {
  station_test::LogCapture log;
  struct Case {
    std::string supervisor, user;
    bool present;
  };
  // The PINs are absent, empty, too short, holding a letter or a blank, or too long. Login sends
  // the configured text itself where there is one, so a PIN of the wrong form is refused even when
  // it matches.
  for (const Case& c : {Case{"", "", false}, Case{"", "", true}, Case{"12345", "123", true},
                        Case{"12a456", "12 4", true}, Case{"1234567", "12345", true}}) {
    PanelBridge::SetPins(c.supervisor, c.user, c.present);
    EXPECT_EQ(Login(1, c.supervisor.empty() ? "000000" : c.supervisor), 0) << c.supervisor;
    EXPECT_EQ(Login(2, c.user.empty() ? "0000" : c.user), 0) << c.user;
  }
  EXPECT_TRUE(log.Contains("Panel login refused: no 6-digit supervisor PIN is configured"));
  EXPECT_TRUE(log.Contains("Panel login refused: no 4-digit user PIN is configured"));
}

TEST_F(PanelLogin, FiveWrongPinsLockEveryLoginFor60Seconds) {
  station_test::LogCapture log;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Login(1, "000000"), 0);
  EXPECT_EQ(Login(1, "135790"), 1) << "four wrong ones do not lock";
  // These wrong PINs are of type 2, yet the check after them finds type 1 refused as well: the
  // lock covers the user types together.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Login(2, "0000"), 0);
  EXPECT_TRUE(log.Contains("Panel logins refused for 60 s after 5 wrong PINs"));

  EXPECT_EQ(Login(1, "135790"), 0) << "locked: the right PIN is refused too";
  // One millisecond before the end the login is still refused, and one millisecond later it
  // passes. The refused tries in between do not extend the lock, since the time runs from the
  // fifth wrong PIN.
  g_now += PanelLoginLockMilliseconds - 1;
  EXPECT_EQ(Login(2, "2468"), 0);
  g_now += 1;
  EXPECT_EQ(Login(2, "2468"), 1) << "60 s after the fifth wrong PIN";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Login(3, "9999"), 0);
  EXPECT_EQ(Login(3, "2468"), 1) << "the count started again";
}

TEST_F(PanelLogin, DigitsAreNeitherPrintedNorLogged) {
  station_test::LogCapture log;
  std::string console;
  {
    station_test::StdoutPipe out;
    EXPECT_EQ(Login(1, "135790"), 1);
    EXPECT_EQ(Login(1, "864213"), 0);
    EXPECT_EQ(Login(2, "2468"), 1);
    console = out.Text();
  }
  // Finding the two messages proves that the console text was captured, so the absence of the
  // digits below means something. The refused digits are searched for too, since a mistyped PIN
  // can be close to the right one.
  EXPECT_NE(console.find("\r\nIt maybe supervisor request login\r"), std::string::npos);
  EXPECT_NE(console.find("\r\nPassword error\r"), std::string::npos);
  for (const char* secret : {"135790", "864213", "2468"}) {
    EXPECT_EQ(console.find(secret), std::string::npos) << secret;
    EXPECT_FALSE(log.Contains(secret)) << secret;
  }
}

}  // namespace
