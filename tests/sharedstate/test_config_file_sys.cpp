/*
 * Checks that the system settings survive the trip between a CorsConfigPara record and the file at
 * ConfigSys_File. Tests build a record with Station() or BlankConfig(), pass it to
 * config_SetSysConfig or config_GetSysConfig, and then look at the file's bytes, mode and inode or
 * at the loaded fields. The file lives under root_, which the base fixture supplies, so a save and
 * a later load in one test meet through that path alone. Load tests seed the record or the file
 * first, because a load leaves some fields as it found them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ConfigTestSupport.h"
#include "FileTestSupport.h"
#include "TestSupport.h"
#include "config_file.h"
#include "ini.h"

using station_test::BlankConfig;
using station_test::FileInode;
using station_test::FileMode;
using station_test::ReadFileBytes;
using station_test::WriteFileBytes;

namespace {

// The list must not be longer than the array, since std::copy goes by the list's length and N is
// not compared with it. A shorter list leaves the trailing elements as they were.
template <std::size_t N>
void SetIntegers(int32_t (&dst)[N], std::initializer_list<int32_t> values) {
  std::copy(values.begin(), values.end(), dst);
}
// Separate from SetIntegers because the element type is fixed as uint16_t, which lets plain
// literals such as 0xdb8 convert inside the braces.
template <std::size_t N>
void SetGroups(uint16_t (&dst)[N], std::initializer_list<uint16_t> values) {
  std::copy(values.begin(), values.end(), dst);
}

class ConfigSys : public station_test::SettingsRootTest {
 protected:
  // Every field of the file set to a value that is not its default.
  static std::unique_ptr<CorsConfigPara> Station() {
    // Fields not assigned below keep what BlankConfig gave them. The round trip compares whole
    // records, so a newly stored field should get a value here that differs from its default, or a
    // key that is never written could go unnoticed.
    auto c = BlankConfig();
    ShmSetText(c->SerialNum, "SN123456789");
    // Must be this constant: the load puts Config_SWVersion into the record whatever the file
    // says, so another text here would fail the whole-record comparison.
    ShmSetText(c->SWVersion, Config_SWVersion);
    ShmSetText(c->HWVersion, "HW1.0");
    ShmSetText(c->SWDate, "2024-01-02");
    // One integer per address byte. The file shows them as two-digit hex, so 0 becomes 00 and 0x1a
    // becomes 1a.
    SetIntegers(c->MACAddr, {0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e});
    SetIntegers(c->IPAddr, {192, 168, 1, 10});
    SetIntegers(c->SubNetMask, {255, 255, 255, 0});
    SetIntegers(c->GateWay, {192, 168, 1, 1});
    SetIntegers(c->DnsServer1, {8, 8, 8, 8});
    SetIntegers(c->DnsServer2, {8, 8, 4, 4});
    c->MTU = 1400;
    SetIntegers(c->Eth1IPAddr, {10, 0, 0, 2});
    SetIntegers(c->Eth1SubNetMask, {255, 0, 0, 0});
    SetIntegers(c->Eth1GateWay, {10, 0, 0, 1});
    SetIntegers(c->Eth1DnsServer1, {1, 1, 1, 1});
    SetIntegers(c->Eth1DnsServer2, {9, 9, 9, 9});
    c->Eth1AutoGetIP = 1;
    ShmSetText(c->DeviceName, "eth0");
    // Eight 16-bit groups, written in hex without padding and without shortening runs of zeros:
    // 0xdb8 gives db8, and the six zero groups are written out one by one.
    SetGroups(c->LocalNet6.IPV6Addr, {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1});
    c->LocalNet6.MaskLen = 64;
    SetGroups(c->LocalNet6.GateWay, {0xfe80, 0, 0, 0, 0, 0, 0, 1});
    SetGroups(c->LocalNet6.DnsServer1, {0x2001, 0x4860, 0x4860, 0, 0, 0, 0, 0x8888});
    SetGroups(c->LocalNet6.DnsServer2, {0x2001, 0x4860, 0x4860, 0, 0, 0, 0, 0x8844});
    ShmSetText(c->LocalNet6.DeviceName, "eth0");
    c->AutoGetIP = 0;
    c->AutoGetIPV6 = 1;
    c->StationMode = 2;
    ShmSetText(c->StationID, "BASE01");
    c->WorkMode = 3;
    // The coordinates are exact binary fractions, so their 16 printed decimals are exact too and
    // the expected text can be spelled out.
    c->StationPosition.Longitude = 11404.125;
    // Direction letters are stored as character codes: 'E' appears in the file as 69 and 'N' as
    // 78.
    c->StationPosition.LonDirection = 'E';
    c->StationPosition.Latitude = 2232.5;
    c->StationPosition.LatDirection = 'N';
    c->StationPosition.Elevation = 45.25;
    c->StationPosition.Available = 1;
    c->PPSEnable = 1;
    c->EventEnable = 0;
    c->ExtClkEnable = 1;
    c->PDOPLimit = 6.5f;
    c->MaskAngle = 10;
    // Written in floating-point form, 1.000000, although the record compares it as a whole number.
    c->MoothFunFlag = 1;
    c->SateFreqTrack = 7;
    c->HttpPort = 8080;
    c->FtpPort = 2121;
    c->FtpLoginMode = 1;
    c->UserLogGroup = 3;
    c->satCtrlEnable = 63;
    c->SbasType = 2;
    return c;
  }

  std::string Path() const { return root_.path() + ConfigSys_File; }
  std::string Bytes() const { return ReadFileBytes(Path()); }
};

// Comparing the complete text pins section order, key order and number formats together, so a
// renamed key or a changed precision fails here even if load and save still agree with each other.
TEST_F(ConfigSys, FileWrittenFromNothingHasTheDocumentedForm) {
  ASSERT_EQ(config_SetSysConfig(Station().get()), 0);
  EXPECT_EQ(Bytes(),
            "[SystemInfo]\n"
            "______SerialNum=SN123456789\n"
            "______SWVersion=V4.0.2\n"
            "______HWVersion=HW1.0\n"
            "______SWDate=2024-01-02\n"
            "______DeviceName=eth0\n"
            "[NetConfig]\n"
            "______MACAddr=00:1a:2b:3c:4d:5e\n"
            "______IPAddr=192.168.1.10\n"
            "______SubNetMask=255.255.255.0\n"
            "______GateWay=192.168.1.1\n"
            "______DnsServer1=8.8.8.8\n"
            "______DnsServer2=8.8.4.4\n"
            "______MTU=1400\n"
            "______AutoGetIP=0\n"
            "______HttpPort=8080\n"
            "______FtpPort=2121\n"
            "______FtpLoginMode=1\n"
            "[NetConfigEth1]\n"
            "______IPAddr=10.0.0.2\n"
            "______SubNetMask=255.0.0.0\n"
            "______GateWay=10.0.0.1\n"
            "______DnsServer1=1.1.1.1\n"
            "______DnsServer2=9.9.9.9\n"
            "______AutoGetIP=1\n"
            "[IPv6Config]\n"
            "______IPV6Addr=2001:db8:0:0:0:0:0:1\n"
            "______MaskLen=64\n"
            "______GateWay=fe80:0:0:0:0:0:0:1\n"
            "______DnsServer1=2001:4860:4860:0:0:0:0:8888\n"
            "______DnsServer2=2001:4860:4860:0:0:0:0:8844\n"
            "______DeviceName=eth0\n"
            "______AutoGetIPV6=1\n"
            "[Station]\n"
            "______StationMode=2\n"
            "______StationID=BASE01\n"
            "______WorkMode=3\n"
            "______PPSEnable=1\n"
            "______EventEnable=0\n"
            "______ExtClkEnable=1\n"
            "______PDOPLimit=6.500000\n"
            "[StationPosition]\n"
            "______Longitude=11404.1250000000000000\n"
            "______LonDirection=69\n"
            "______Latitude=2232.5000000000000000\n"
            "______LatDirection=78\n"
            "______Elevation=45.2500000000000000\n"
            "______Available=1\n"
            "[satellite]\n"
            "______MaskAngle=10\n"
            "______MoothFunFlag=1.000000\n"
            "______SateFreqTrack=7\n"
            "[Other]\n"
            "______UserLogGroup=3\n"
            "______satCtrlEnable=63\n"
            "______SbasType=2\n");
  // Mode 0600 gives read and write to the owner and nothing to group or others.
  EXPECT_EQ(FileMode(Path()), 0600);
}

TEST_F(ConfigSys, RecordSurvivesFileAndBackForEveryKey) {
  for (int variant = 0; variant < 2; ++variant) {
    auto out = Station();
    if (variant == 1) {
      // Widths filled, awkward texts, extremes and numbers without an exact
      // decimal form.
      ShmSetText(out->SerialNum, "ABCDEFGHIJKLMNO");
      // A semicolon, a hash, quotes and a trailing space can all be taken as INI syntax or
      // trimmed, so they come back only if the writer quotes the text and the reader undoes it.
      ShmSetText(out->HWVersion, "hw;#\"x\" ");
      ShmSetText(out->SWDate, "\xe6\x97\xa5\xe6\x9c\x9f");
      ShmSetText(out->DeviceName, "a=b:c");
      ShmSetText(out->StationID, "id \"quoted\"");
      ShmSetText(out->LocalNet6.DeviceName, "v6 #1");
      SetIntegers(out->MACAddr, {255, 255, 255, 255, 255, 255});
      SetGroups(out->LocalNet6.IPV6Addr, {0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff});
      out->MTU = INT32_MAX;
      out->UserLogGroup = INT32_MIN;
      out->StationMode = 0;
      out->WorkMode = -7;
      // These need enough digits to return to the same bits. With 16 decimals, 1e-7 is written as
      // 0.0000001000000000, which parses to the same double.
      out->StationPosition.Longitude = 11404.1234567;
      out->StationPosition.Latitude = -2232.7654321;
      out->StationPosition.Elevation = 1e-7;
      // Six decimals are enough here: 0.100000 rounds back to the float 0.1f.
      out->PDOPLimit = 0.1f;
      out->LocalNet6.MaskLen = 255;
      out->satCtrlEnable = 0;
      out->MoothFunFlag = 200;
      out->SbasType = 255;
    }
    const std::string file = Path();
    // Without this, the second variant would update the file left by the first instead of creating
    // one.
    std::remove(file.c_str());
    ASSERT_EQ(config_SetSysConfig(out.get()), 0);

    auto in = BlankConfig();
    config_GetSysConfig(in.get());
    // Covers all bytes of the record, including fields the file does not hold; those match because
    // both records start from BlankConfig.
    EXPECT_EQ(std::memcmp(in.get(), out.get(), sizeof *in), 0) << "variant " << variant << ":\n" << Bytes();
    EXPECT_STREQ(in->StationID, out->StationID);
    EXPECT_EQ(in->StationPosition.Longitude, out->StationPosition.Longitude);

    // A save of what was just loaded writes nothing.
    const ino_t inode = FileInode(file);
    ASSERT_EQ(config_SetSysConfig(in.get()), 0);
    // An unchanged inode number shows that no new file took the old one's place.
    EXPECT_EQ(FileInode(file), inode) << "variant " << variant;
  }
}

TEST_F(ConfigSys, MissingFileLoadsTheDefaults) {
  auto c = BlankConfig();
  config_GetSysConfig(c.get());
  EXPECT_EQ(c->MTU, 1500);
  EXPECT_EQ(c->MaskAngle, 5);
  EXPECT_EQ(c->satCtrlEnable, 31);
  EXPECT_EQ(c->StationMode, 1);
  EXPECT_EQ(c->WorkMode, 1);
  EXPECT_EQ(c->SbasType, 1);
  EXPECT_STREQ(c->StationID, Config_Default_StationID);
  EXPECT_STREQ(c->SWVersion, Config_SWVersion);
  EXPECT_STREQ(c->SerialNum, "");
  EXPECT_EQ(c->IPAddr[0], 0);
  EXPECT_EQ(c->HttpPort, 0);
  EXPECT_EQ(c->StationPosition.Longitude, 0.0);
  // Loading defaults must not create the file as a side effect.
  EXPECT_FALSE(station_test::FileExists(Path()));
}

TEST_F(ConfigSys, ValuesTheLoadSetsOrReshapes) {
  ASSERT_TRUE(WriteFileBytes(Path(),
                             "[SystemInfo]\n______SWVersion=V1.0.0\n______HWVersion=1234567890123\n"
                             "[NetConfig]\n______IPAddr=10.1\n______MACAddr=garbage\n______AutoGetIP=257\n"
                             "[IPv6Config]\n______IPV6Addr=2001:db8::1\n"
                             "[Station]\n______StationID=ABCDEFGHIJKLMNOPQRST\n"
                             "[satellite]\n______MoothFunFlag=1.000000\n"
                             "[Other]\n______SbasType=0\n"));
  auto c = BlankConfig();
  // Recognisable starting values show which elements the load fills and which it leaves alone.
  SetIntegers(c->IPAddr, {9, 9, 9, 9});
  SetIntegers(c->MACAddr, {1, 2, 3, 4, 5, 6});
  SetGroups(c->LocalNet6.IPV6Addr, {7, 7, 7, 7, 7, 7, 7, 7});
  config_GetSysConfig(c.get());
  EXPECT_STREQ(c->SWVersion, "V4.0.2");
  // Texts are cut to the field: 13 digits become 8 here, and the 20 letters of StationID become
  // 15.
  EXPECT_STREQ(c->HWVersion, "12345678");
  EXPECT_STREQ(c->StationID, "ABCDEFGHIJKLMNO");
  EXPECT_EQ(c->SbasType, 1);
  EXPECT_EQ(c->MoothFunFlag, 1);
  // 257 is 0x101, and its low byte is 1.
  EXPECT_EQ(c->AutoGetIP, 1);  // low 8 bits
  EXPECT_EQ(c->IPAddr[0], 10);
  EXPECT_EQ(c->IPAddr[1], 1);
  // "10.1" supplies two numbers, so the last two elements keep the 9 set above. "garbage" supplies
  // none, so the MAC address stays as it was.
  EXPECT_EQ(c->IPAddr[2], 9);
  EXPECT_EQ(c->MACAddr[0], 1);
  EXPECT_EQ(c->LocalNet6.IPV6Addr[1], 0xdb8);
  // Reading stops at the empty group in "2001:db8::1": groups 0 and 1 are set and the rest keep 7.
  // The double colon is not expanded.
  EXPECT_EQ(c->LocalNet6.IPV6Addr[2], 7);

  // The same record is loaded again. An empty StationID falls back to the default name, unlike an
  // over-long one, which is cut.
  ASSERT_TRUE(WriteFileBytes(Path(), "[Station]\n______StationID=\n[satellite]\n______MoothFunFlag=1e30\n"));
  config_GetSysConfig(c.get());
  EXPECT_STREQ(c->StationID, "PemuGnss");
  EXPECT_EQ(c->MoothFunFlag, 0xff);  // saturates instead of overflowing

  // The next save writes the record's version text into the key.
  ShmSetText(c->SWVersion, "V4.0.3");
  ASSERT_EQ(config_SetSysConfig(c.get()), 0);
  char buf[32];
  // Reads the key directly, because config_GetSysConfig would replace the text with the built-in
  // version and hide what was saved.
  ini_gets("SystemInfo", "______SWVersion", "", buf, sizeof buf, Path().c_str());
  EXPECT_STREQ(buf, "V4.0.3");
}

TEST_F(ConfigSys, ATextThatWouldAddLinesIsRefusedAndReported) {
  auto c = Station();
  ASSERT_EQ(config_SetSysConfig(c.get()), 0);
  // Written unchanged, this text would end its line and start a section named Evil.
  ShmSetText(c->StationID, "X\n[Evil]");
  c->MTU = 1300;
  testing::internal::CaptureStdout();
  EXPECT_EQ(config_SetSysConfig(c.get()), -1);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("1 keys not written"), std::string::npos) << console;

  const std::string bytes = Bytes();
  EXPECT_EQ(bytes.find("Evil"), std::string::npos);
  // The refused key keeps the value from the first save.
  EXPECT_NE(bytes.find("______StationID=BASE01\n"), std::string::npos);
  EXPECT_NE(bytes.find("______MTU=1300\n"), std::string::npos);  // the other keys are saved
}

}  // namespace
