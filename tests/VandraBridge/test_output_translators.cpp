// The data-channel and NTRIP-upload translators against a configuration
// record of the test's own (the station side's accessors take no lock, so a
// record in this process stands in for the segment). Every float slot of the
// transfer configuration holds a different value, and the expected rows name
// their slot by its byte offset in the sub-record, written out by hand: a row
// fed from the wrong slot, a wrong name, kind, suffix or id, a missing or
// extra row all show up as a difference in the row list.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FilterRows.h"
#include "LogCapture.h"
#include "ModuleOutputTest.h"
#include "NetPeer.h"
#include "VandraBridge_NtripServer.h"
#include "VandraBridge_TCP.h"
#include "sharememory.h"
#include "shm_accessors.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

using T = GNSS_Message_Type;

// A filter as sorted text rows: "kind id NAME suffix interval", the
// interval in hexadecimal floating point so that equal text is equal bits.
std::vector<std::string> Rows(const GNSSMessage_Filter& filter) { return FilterRows(filter, true); }

std::string Row(T::Type kind, const std::string& id, const std::string& name, T::ABType ab, double interval) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", interval);
  return std::to_string(kind) + " " + id + " " + name + " " + std::to_string(ab) + " " + text;
}

// The value every float slot gets: distinct, not round in binary, and the
// slot at offset 4 * kZeroSlot left 0 (rows of a 0 slot are still entered).
constexpr int kZeroSlot = 38;  // rtcmLoc[1], offset 152
float SlotValue(int offset) { return offset / 4 == kZeroSlot ? 0.0f : static_cast<float>(offset) / 7.0f; }

void FillSlots(TransCfg& cfg) {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&cfg);
  for (int offset = 4; offset + 4 <= static_cast<int>(sizeof cfg); offset += 4) {
    if (offset == 468) continue;  // rtcmVersion and padding
    const float v = SlotValue(offset);
    std::memcpy(bytes + offset, &v, 4);
  }
}

// Expected rows, each interval named by its slot's offset.
double S(int offset) { return static_cast<double>(SlotValue(offset)); }
std::string R3(int number, int offset) {
  return Row(T::RTCM3, std::to_string(number), "RTCM" + std::to_string(number), T::ABBinary, S(offset));
}
std::string R3Fixed(int number, double interval) {
  return Row(T::RTCM3, std::to_string(number), "RTCM" + std::to_string(number), T::ABBinary, interval);
}
std::string Nov(int number, const std::string& name, int offset) {
  return Row(T::Novatel, std::to_string(number), name, T::ABBinary, S(offset));
}
std::string Nmea(const std::string& sentence, int offset) {
  return Row(T::NMEA, "\"" + sentence + "\"", sentence, T::ABNone, S(offset));
}

using RowList = std::vector<std::string>;
RowList Join(std::initializer_list<RowList> parts) {
  RowList out;
  for (const RowList& p : parts) out.insert(out.end(), p.begin(), p.end());
  std::sort(out.begin(), out.end());
  return out;
}

RowList MSM(int level) {
  const int base = 4 + (level - 4) * 24;  // rtcmMSM4 at 4, MSM5 at 28, MSM6 at 52, MSM7 at 76
  return {R3(1070 + level, base), R3(1080 + level, base + 4), R3(1090 + level, base + 8), R3(1120 + level, base + 12),
          R3(1110 + level, base + 16)};
}
const RowList kRTCM23 = {Row(T::RTCM2, "1", "RTCM1", T::ABBinary, S(212)),
                         Row(T::RTCM2, "3", "RTCM3", T::ABBinary, S(216)),
                         Row(T::RTCM2, "31", "RTCM31", T::ABBinary, S(220)),
                         Row(T::RTCM2, "59", "RTCM59BDSPRC", T::ABBinary, S(224))};
const RowList kRTCM30 = {R3(1019, 520), R3(1020, 524), R3(1042, 528), R3(1005, 472), R3(1006, 476), R3(1007, 480),
                         R3(1230, 484), R3(1033, 488), R3(1104, 584), R3(1004, 588), R3(1012, 592)};
const RowList kEph32 = {R3(1019, 100), R3(1020, 104), R3(1042, 108), R3(1045, 112), R3(1046, 116), R3(1044, 120)};
const RowList kStation32 = {R3(1005, 148), R3(1007, 152), R3(1230, 156), R3(1033, 160)};
const RowList kUploadStation = {R3Fixed(1004, 0), R3(1005, 148), R3Fixed(1006, 0),
                                R3(1007, 152),    R3Fixed(1012, 0), R3(1033, 160),
                                R3(1230, 156),    R3Fixed(1104, 0), R3Fixed(4011, 0)};
const RowList kCMR = {Row(T::CMR, "147", "CMROBS", T::ABBinary, S(292)),
                      Row(T::CMR, "147", "CMRREF", T::ABBinary, S(296))};
const RowList kCMRP = {Row(T::CMR, "147", "CMROBS", T::ABBinary, S(308)),
                       Row(T::CMR, "148", "CMRPLUS", T::ABBinary, S(312))};
const RowList kRaw = {Nov(41, "RAWEPHEM", 324),      Nov(1331, "QZSSRAWEPHEM", 324), Nov(412, "BD2RAWEPHEM", 324),
                      Nov(1122, "GALEPHEMERIS", 324), Nov(792, "GLORAWEPHEM", 324),  Nov(140, "RANGECMP", 328)};
const RowList kChannelNMEA = {Nmea("GPGGA", 372), Nmea("GPGSA", 376), Nmea("GPGSV", 380),
                              Nmea("GPRMC", 384), Nmea("GPVTG", 388), Nmea("GPZDA", 392)};
const RowList kUploadNMEA = {Nmea("GPGGA", 372), Nmea("GPRMC", 376), Nmea("GPVTG", 380),
                             Nmea("GPZDA", 384), Nmea("GPGSV", 388), Nmea("GPGSA", 392)};
const RowList kIono = {Nmea("GPPWV", 608), Nov(1501, "IONOSCIN", 612), Nov(1502, "TECINFO", 616),
                       Nov(1503, "DCBINFO", 620)};

// A configuration record in this process, and the GNSS module the outputs
// register their filters with.
template <typename Output>
class TranslatorTest : public ModuleOutputTest<Output> {
 protected:
  void SetUp() override {
    ModuleOutputTest<Output>::SetUp();
    record.reset(new CorsConfigPara());
    shared_config = record.get();
  }
  void TearDown() override {
    shared_config = nullptr;
    ModuleOutputTest<Output>::TearDown();
  }
  std::string Section(const std::string& name) {
    return Vandra::JSON::Parse(ReadFileBytes(this->config.path()))[name].dumpMinify();
  }
  std::unique_ptr<CorsConfigPara> record;
};

// ---------------------------------------------------------------------------
// Data channels
// ---------------------------------------------------------------------------

class ChannelTranslator : public TranslatorTest<TCPTransmission> {
 protected:
  EthUsr Block(int n = 2) {
    EthUsr block{};
    FirmwareReadCorsEthUsr(&block, n);
    return block;
  }
  void Write(const EthUsr& block, int n = 2) { ASSERT_EQ(FirmwareSetCorsEthUsr(&block, n), 0); }
};

TEST_F(ChannelTranslator, EveryDataTypeAndFormatGivesExactlyItsRows) {
  struct Case {
    int dataType, diffType, rtcmType;
    RowList rows;
    TCPTransmission::DataType kind;
  };
  const auto D = TCPTransmission::Decoded_Messages;
  const std::vector<Case> cases = {
      {1, 0, 4, Join({kRTCM23}), D},  // 0 is RTCM 2.3, like 1
      {1, 1, 4, Join({kRTCM23}), D},
      {1, 2, 5, Join({kRTCM30}), D},  // no MSM rows outside RTCM 3.2
      {1, 3, 4, Join({MSM(4), kEph32, kStation32}), D},
      {1, 3, 5, Join({MSM(5), kEph32, kStation32}), D},
      {1, 3, 6, Join({MSM(6), kEph32, kStation32}), D},
      {1, 3, 7, Join({MSM(7), kEph32, kStation32}), D},
      {1, 3, 3, Join({kEph32, kStation32}), D},
      {1, 3, 8, Join({kEph32, kStation32}), D},
      {1, 4, 4, Join({kCMR}), D},
      {1, 5, 4, Join({kCMRP}), D},
      {1, 6, 4, {}, D},
      {2, 0, 0, Join({kChannelNMEA}), D},
      {6, 0, 0, Join({kRaw}), D},
      {10, 0, 0, {}, TCPTransmission::Raw_Stream},
      {11, 0, 0, {Row(T::Novatel, "1501", "IONOSCIN", T::ABBinary, 60.0)}, D},  // fixed, whatever the block holds
      {15, 0, 0, Join({kIono}), D},
      {0, 1, 4, {}, D},
      {3, 1, 4, {}, D},
      {12, 1, 4, {}, D},
  };
  TCPTransmission& channel = Make(2);
  for (const Case& c : cases) {
    SCOPED_TRACE("dataType " + std::to_string(c.dataType) + " diffType " + std::to_string(c.diffType) + " rtcmType " +
                 std::to_string(c.rtcmType));
    // Rows of the previous case must not survive, and a raw channel must
    // become a decoded one again: start every case from the raw stream
    // with a stale row.
    channel.dataType = TCPTransmission::Raw_Stream;
    channel.filter.want(GNSS_Message_Type(T::RTCM3, 9999, "stale", T::ABBinary), 1.0);
    EthUsr block = Block();
    FillSlots(block.tcpTransCfg);
    block.tcpTransCfg.dataType = static_cast<uint8_t>(c.dataType);
    block.tcpTransCfg.diffType = static_cast<uint8_t>(c.diffType);
    block.tcpTransCfg.rtcmType = static_cast<uint8_t>(c.rtcmType);
    block.tcpTransCfg.rtcmVersion = 3;  // the uploads' selector: ignored here
    Write(block);
    VandraBridge_ShareMemoryChange_TCP_ConfigChange(&channel);
    EXPECT_EQ(Rows(channel.filter), c.rows);
    EXPECT_EQ(channel.dataType, c.kind);
    EXPECT_TRUE(channel.filter.enable);
    // The JSON section follows.
    EXPECT_EQ(Section("TCPTransmission-2"), [&] {
      Vandra::JSON section;
      channel.SaveJson(section);
      return section.dumpMinify();
    }());
  }
}

TEST_F(ChannelTranslator, WorkModeEnableHostAndPort) {
  enum PortFrom { Server, Local, Kept };
  struct Case {
    int available, workMode;
    TCPTransmission::ConnectionType before, after;
    PortFrom port;
    bool enabled;
  };
  using C = TCPTransmission;
  const std::vector<Case> cases = {
      {1, 1, C::TCP_Client, C::TCP_Server, Local, true},   {1, 2, C::UDP_Client, C::TCP_Server, Local, true},
      {0, 3, C::TCP_Server, C::TCP_Client, Server, false}, {2, 4, C::UDP_Server, C::TCP_Client, Server, false},
      {255, 5, C::TCP_Server, C::UDP_Client, Server, false}, {0, 0, C::TCP_Server, C::TCP_Server, Local, false},
      {0, 6, C::UDP_Client, C::UDP_Client, Server, false}, {0, 0, C::UDP_Server, C::UDP_Server, Kept, false},
      {0, 6, C::UDP_Server, C::UDP_Server, Kept, false},   {0, -1, C::TCP_Client, C::TCP_Client, Server, false},
  };
  TCPTransmission& channel = Make(4);
  const int serverPort = FreePort(), localPort = FreePort(), keptPort = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE("Available " + std::to_string(c.available) + " WorkMode " + std::to_string(c.workMode) + " from type " +
                 std::to_string(c.before));
    channel.connectionType = c.before;
    channel.Port = keptPort;
    EthUsr block{};
    block.Available = static_cast<uint8_t>(c.available);
    block.WorkMode = c.workMode;
    block.ServerPort = serverPort;
    block.LocalPort = localPort;
    std::strcpy(block.ServerAddr, "192.0.2.7");  // never reached: the channel stays disabled or serves
    Write(block, 4);
    VandraBridge_ShareMemoryChange_TCP_ConfigChange(&channel);
    EXPECT_EQ(channel.Enable, c.enabled);
    EXPECT_EQ(channel.connectionType, c.after);
    EXPECT_EQ(channel.Port, c.port == Server ? serverPort : c.port == Local ? localPort : keptPort);
    EXPECT_EQ(channel.Host, "192.0.2.7");  // in every mode, the TCP server's too
    EXPECT_EQ(channel.tcpServer.isOpened(), c.enabled);
    channel.Enable = false;
    channel.Change();  // closes the server the enabled rows opened
  }
}

TEST_F(ChannelTranslator, AHostFillingItsWholeFieldStopsAtTheFieldAndTheLogShowsTheSteps) {
  TCPTransmission& channel = Make(5);
  EthUsr block{};
  std::memset(block.ServerAddr, 'h', sizeof block.ServerAddr);  // no terminator
  block.LocalPort = 7777;                                      // the byte after the field
  block.WorkMode = 3;
  block.tcpTransCfg.dataType = 1;
  block.tcpTransCfg.diffType = 3;
  block.tcpTransCfg.rtcmType = 6;
  Write(block, 5);
  LogCapture log;
  VandraBridge_ShareMemoryChange_TCP_ConfigChange(&channel);
  EXPECT_EQ(channel.Host, std::string(64, 'h'));
  std::vector<std::string> bridge;
  for (const std::string& body : log.Bodies())
    if (body.find("VandraBridge_TCP.cpp") != std::string::npos) bridge.push_back(body.substr(body.find(']') + 2));
  EXPECT_EQ(bridge, (std::vector<std::string>{"VandraBridge TCP(5) Config Change!\n",
                                              "VandraBridge TCP-5 Config Change!\n",
                                              "EthTCPConfig Change ETHDATA_DIFF\n",
                                              "EthTCPConfig Change DIFFDATA_RTCM32\n", "EthTCPConfig Change MSM6\n"}));
}

// ---------------------------------------------------------------------------
// NTRIP uploads
// ---------------------------------------------------------------------------

class UploadTranslator : public TranslatorTest<NtripServer> {
 protected:
  void Write(const NtripServerUsr& block, int k) { ASSERT_EQ(FirmwareSetCorsNtripServerUsr(&block, k), 0); }
};

TEST_F(UploadTranslator, EveryDataTypeAndFormatGivesExactlyItsRows) {
  struct Case {
    int dataType, rtcmVersion, rtcmType;
    RowList rows;
  };
  const std::vector<Case> cases = {
      {1, 2, 5, Join({MSM(5), kRTCM30})},  // MSM rows with every format, before it
      {1, 3, 4, Join({MSM(4), kEph32, kUploadStation})},
      {1, 3, 7, Join({MSM(7), kEph32, kUploadStation})},
      {1, 3, 3, Join({kEph32, kUploadStation})},
      {1, 1, 6, Join({MSM(6)})},  // RTCM 2.3 is not carried by uploads
      {1, 0, 8, {}},
      {1, 4, 0, Join({kCMR})},
      {1, 5, 4, Join({MSM(4), kCMRP})},
      {2, 3, 4, Join({kUploadNMEA})},
      {6, 3, 4, Join({kRaw})},
      {10, 3, 4, {}},
      {11, 3, 4, {}},
      {15, 3, 4, {}},
  };
  NtripServer& upload = Make(3);
  for (const Case& c : cases) {
    SCOPED_TRACE("dataType " + std::to_string(c.dataType) + " rtcmVersion " + std::to_string(c.rtcmVersion) +
                 " rtcmType " + std::to_string(c.rtcmType));
    upload.filter.want(GNSS_Message_Type(T::RTCM3, 9999, "stale", T::ABBinary), 1.0);
    NtripServerUsr block{};
    block.ServerEnable = 0;  // stays off: these rows need no caster
    FillSlots(block.transCfg);
    block.transCfg.dataType = static_cast<uint8_t>(c.dataType);
    block.transCfg.rtcmVersion = static_cast<uint8_t>(c.rtcmVersion);
    block.transCfg.rtcmType = static_cast<uint8_t>(c.rtcmType);
    block.transCfg.diffType = 1;  // the channels' selector: ignored here
    Write(block, 2);
    VandraBridge_ShareMemoryChange_NtripServer_ConfigChange(&upload, false);
    EXPECT_EQ(Rows(upload.filter), c.rows);
    EXPECT_EQ(Section("NtripServer-3"), [&] {
      Vandra::JSON section;
      upload.SaveJson(section);
      return section.dumpMinify();
    }());
  }
}

TEST_F(UploadTranslator, SettingsOfTheBlock) {
  struct Case {
    int enable, version;
    bool enabled;
    NtripVersion ntrip;
  };
  const std::vector<Case> cases = {{0, 0, false, NtripVersion_1}, {1, 0, true, NtripVersion_1},
                                   {2, 1, true, NtripVersion_2},  {255, 2, true, NtripVersion_2},
                                   {0, 7, false, NtripVersion_2}};
  NtripServer& upload = Make(1);
  for (const Case& c : cases) {
    SCOPED_TRACE("ServerEnable " + std::to_string(c.enable) + " NtripVersion " + std::to_string(c.version));
    NtripServerUsr block{};
    block.ServerEnable = static_cast<uint8_t>(c.enable);
    block.NtripVersion = static_cast<uint8_t>(c.version);
    std::strcpy(block.CasterAddr, "127.0.0.1");
    block.CasterPort = FreePort();  // an enabled upload may try: nobody answers
    std::memcpy(block.UserName, "userNAMEuserNAME", 16);  // whole field, no terminator
    std::strcpy(block.UserPwd, "pw");
    std::memcpy(block.MountPoint, "M0123456789012345678901234567890", 32);
    Write(block, 0);  // upload 1 is block 0
    VandraBridge_ShareMemoryChange_NtripServer_ConfigChange(&upload, false);
    EXPECT_EQ(upload.Enable, c.enabled);
    EXPECT_EQ(upload.ntripVersion, c.ntrip);
    EXPECT_EQ(upload.Host, "127.0.0.1");
    EXPECT_EQ(upload.Port, block.CasterPort);
    EXPECT_EQ(upload.Username, "userNAMEuserNAME");  // not run into the password
    EXPECT_EQ(upload.Password, "pw");
    EXPECT_EQ(upload.MountPoint, "M0123456789012345678901234567890");
  }
}

// The first poll keeps an upload enabled on both sides on its JSON section;
// after it, an edit of an enabled upload is applied whole.
TEST_F(UploadTranslator, TheEnableGateHoldsOnlyAtTheFirstPoll) {
  NtripServer& upload = Make(2);
  upload.Enable = true;
  upload.Port = FreePort();
  upload.MountPoint = "REST";
  upload.Change();
  const std::string saved = ReadFileBytes(config.path());

  NtripServerUsr block{};
  block.ServerEnable = 1;
  std::strcpy(block.CasterAddr, "127.0.0.1");
  block.CasterPort = FreePort();
  std::strcpy(block.MountPoint, "INI");
  block.transCfg.dataType = 2;
  Write(block, 1);
  {
    LogCapture log;
    VandraBridge_ShareMemoryChange_NtripServer_ConfigChange(&upload, true);
    int lines = 0;
    for (const std::string& body : log.Bodies()) lines += body.find("VandraBridge_NtripServer.cpp") != std::string::npos;
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(log.Contains("VandraBridge NtripServer(2) Config Change!"));
  }
  EXPECT_EQ(upload.MountPoint, "REST");
  EXPECT_EQ(ReadFileBytes(config.path()), saved);  // no Change: nothing saved

  // Enabled only in shared memory: the first poll applies the block.
  upload.Enable = false;
  upload.Change();
  VandraBridge_ShareMemoryChange_NtripServer_ConfigChange(&upload, true);
  EXPECT_TRUE(upload.Enable);
  EXPECT_EQ(upload.MountPoint, "INI");
  EXPECT_EQ(upload.filter.wanted().size(), 6u);

  // A later mount-point edit of the enabled upload is applied and saved.
  std::strcpy(block.MountPoint, "EDITED");
  Write(block, 1);
  VandraBridge_ShareMemoryChange_NtripServer_ConfigChange(&upload, false);
  EXPECT_EQ(upload.MountPoint, "EDITED");
  EXPECT_EQ(Vandra::JSON::Parse(ReadFileBytes(config.path()))["NtripServer-2"]["MountPoint"].Def(std::string()),
            "EDITED");

  // Disabled in shared memory only at the first poll: applied (switched off).
  block.ServerEnable = 0;
  Write(block, 1);
  VandraBridge_ShareMemoryChange_NtripServer_ConfigChange(&upload, true);
  EXPECT_FALSE(upload.Enable);
}

}  // namespace
