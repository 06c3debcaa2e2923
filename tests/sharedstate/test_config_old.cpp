// The older text configuration: positional lines into the record, the
// choice between ConfigFile.txt and DefaultFile.txt, and texts that are
// short, long or missing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "ConfigTestSupport.h"
#include "FileTestSupport.h"
#include "config_old.h"

using station_test::BlankConfig;
using station_test::WriteFileBytes;

namespace {

// A text file of `count` lines: the given ones, "Reserved:0" elsewhere.
std::string OldFile(const std::map<int, std::string>& lines, int count = 375, const char* end = "\n") {
  std::string text;
  for (int n = 1; n <= count; ++n) {
    auto it = lines.find(n);
    text += (it != lines.end() ? it->second : "Reserved:0") + end;
  }
  return text;
}

// Lines of an older installation with every read line set.
std::map<int, std::string> Installation() {
  std::map<int, std::string> l = {
      {1, "SerialNumber:SN20240001"},
      {2, "HWVersion:HW2.1"},
      {3, "SWVersion:V1.0.0"},
      {4, "SWDate:2019-05-06"},
      {5, "MACAddr:00:1a:2b:3c:4d:5e"},
      {6, "IPAddr:192.168.0.50"},
      {7, "SubNetMask:255.255.255.0"},
      {8, "GateWay:192.168.0.1"},
      {9, "AutoGetIP:0"},
      {12, "StationMode:2"},
      {14, "WorkMode:3"},
      {15, "PPSConfig:1"},
      {16, "EventConfig:9"},
      {18, "MaskAngle:-7"},
      {19, "SateFreqTrack:15"},
      {26, "HttpPort:8080"},
      {27, "FtpPort:2121"},
      {28, "COM1-Baudrate:115200"},
      {29, "COM1-Verify:1"},
      {30, "COM1-DataStreamType:4"},
      {31, "COM1-Available:1"},
      {32, "COM2-Baudrate:9600"},
      {33, "COM2-Verify:0"},
      {34, "COM2-DataStreamType:2"},
      {35, "COM2-Available:1"},
      {41, "EthUsr1-Available:1"},
      {66, "NtripClientUsr-ClientEnable:1"},
      {67, "NtripClientUsr-EagleMode:2"},
      {69, "NtripClientUsr-ServerPort:2101"},
      {81, "NtripCasterUsr-CasterEnable:1"},
      {82, "NtripCasterUsr-CasterPort:2102"},
      {83, "NtripCasterUsr-UserName:caster"},
      {84, "Antenna-RinexName:TRM59800"},
      {85, "Antenna-High:1.25"},
      {86, "Antenna-MeasurementType:2"},
      {87, "StationPosition-Longitude:11404.12345678"},
      {88, "StationPosition-LonDirection:E"},
      {89, "StationPosition-Latitude:2232.5"},
      {90, "StationPosition-LatDirection:N"},
      {91, "StationPosition-Elevation:45.125"},
      {92, "Antenna-Type:TRM59800.00     NONE"},
      {105, "NtripCasterUsr-UserPwd:casterpw"},
      {113, "UserLogGroup:12"},
      {114, "COM2-DiffType:3"},
      {115, "COM2-DiffGroup:6"},
      {116, "COM2-RawDataInterval:1;;;2"},
      {117, "COM2-RTCM23DiffInterval:1;;;2;;;3;;;4;;;5;;;6;;;7;;;8;;;9;;;10"},
      {118, "COM2-NemaInterval:0.5;;;0.25"},
      {119, "COM2-EphInterval:30;;;60;;;90"},
      {120, "COM2-AgnssDataInterval:1;;;2;;;3"},
      {121, "COM2-Rangecmpb2Interval:0.5"},
      {229, "COM2-RTCM30DiffInterval:1;;;2;;;3;;;4;;;5;;;6;;;7;;;8;;;9"},
      {230, "COM2-RTCM32DiffInterval:1;;;2;;;3;;;4;;;5;;;6;;;7;;;8;;;9;;;10;;;11"},
      {231, "COM2-CMRDiffInterval:5;;;10"},
      {232, "COM2-RawGroup:1"},
      {233, "COM2-NemaGroup:2"},
      {234, "COM2-EphGroup:3"},
      {235, "COM2-AgnssGroup:4"},
      {236, "DnsServer1:8.8.8.8"},
      {237, "DnsServer2:8.8.4.4"},
      {238, "MailService-Enable:1"},
      {239, "MailService-MailServerAddress:smtp.example.org"},
      {240, "MailService-ServerPort:25"},
      {241, "MailService-MailFrom:station@example.org"},
      {242, "MailService-MailPwd:mailpw"},
      {243, "MailService-Mail2Usr1:a@example.org"},
      {244, "MailService-Mail2Usr2:b@example.org"},
      {245, "MailService-Mail2Usr3:c@example.org"},
      {246, "MailService-MailContent:7"},
      {247, "NtripCasterUsr2-CasterEnable:1"},
      {248, "NtripCasterUsr2-CasterPort:2103"},
      {249, "NtripCasterUsr2-UserName:second"},
      {255, "MoothFunFlag:1"},
      {260, "DeviceName:eth0"},
      {266, "NtripClientUsr-CasterAddr:caster.example.org"},
      {268, "SBASType:0"},
      {365, "PPPDial-Enable:1"},
      {366, "PPPDial-OperatorLabel:2"},
      {367, "PPPDial-APN:cmnet"},
      {368, "PPPDial-UserName:carduser"},
      {369, "PPPDial-PassWord:cardpass"},
      {370, "IPV6-Addr:2001:db8:0:0:0:0:0:1"},
      {371, "IPV6-MaskLen:64"},
      {372, "IPV6-GateWay:fe80:0:0:0:0:0:0:1"},
      {373, "IPV6-AutoGetIP:1"},
      {374, "IPV6-DnsServer1:2001:4860:4860:0:0:0:0:8888"},
      {375, "IPV6-DnsServer2:2001:4860:4860:0:0:0:0:8844"},
  };
  for (int k = 0; k < 5; ++k) {
    // Each upload block spans 19 lines, so the blocks start at 270, 289, 308, 327 and 346. The
    // last one ends at 364, directly before the PPPDial lines. Offsets 8 and 9 are not set here,
    // and OldFile fills them with its reserved text.
    const int first = 270 + 19 * k;
    const std::string p = "NtripServerUsr[" + std::to_string(k) + "]-";
    const std::string n = std::to_string(k + 1);
    l[first + 0] = p + "ServerEnable:1";
    l[first + 1] = p + "NtripVersion:2";
    l[first + 2] = p + "EagleMode:0";
    l[first + 3] = p + "CasterAddr:caster" + n + ".example.org";
    l[first + 4] = p + "CasterPort:210" + n;
    l[first + 5] = p + "UserName:user" + n;
    l[first + 6] = p + "UserPwd:pass" + n;
    l[first + 7] = p + "MountPoint:MOUNT" + n;
    l[first + 10] = p + "RtcmType:5";
    l[first + 11] = p + "RtcmMSM4Intvl:1;;;2;;;3;;;4;;;5;;;6";
    l[first + 12] = p + "RtcmMSM5Intvl:1;;;1;;;1;;;1;;;1;;;1";
    l[first + 13] = p + "RtcmMSM6Intvl:2;;;2;;;2;;;2;;;2;;;2";
    // The last item differs from block to block, 1 in the first and 5 in the fifth, so a list
    // stored in the wrong block is noticed.
    l[first + 14] = p + "RtcmMSM7Intvl:3;;;3;;;3;;;3;;;3;;;" + n;
    l[first + 15] = p + "RtcmEphIntvl:1;;;2;;;3;;;4;;;5;;;6;;;7;;;8";
    l[first + 16] = p + "RtcmLocIntvl:10;;;10;;;10;;;10;;;10;;;10;;;10;;;10";
    l[first + 17] = p + "RawInterval:1;;;1;;;1;;;1;;;1;;;1;;;1;;;0.5";
    l[first + 18] = p + "NmeaInterval:1;;;2;;;3;;;4;;;5;;;6;;;7;;;8";
  }
  return l;
}

// Fixture that puts the two text files where the reader looks for them and supplies a marked
// record to load into. A test writes its files first, then takes a record from Loaded() and passes
// it to ReadCorsSystemConfigParameter, so whatever differs from the marker afterwards came from
// that call.
class OldText : public station_test::SettingsRootTest {
 protected:
  // A failed ASSERT returns from this helper only. The failure is recorded, but the calling test
  // goes on.
  void WriteConfigFile(const std::string& text) { ASSERT_TRUE(WriteFileBytes(Board(ConfigFile_Txt), text)); }
  void WriteDefaultFile(const std::string& text) { ASSERT_TRUE(WriteFileBytes(Board(DefaultFile_Txt), text)); }

  // A record as the settings files leave it before the text file is read:
  // every byte 0x55, so that untouched fields show.
  static std::unique_ptr<CorsConfigPara> Loaded() {
    auto c = BlankConfig();
    // After this an untouched one-byte field reads 0x55 and an untouched 32-bit integer
    // 0x55555555, the two values the tests below look for. Untouched texts have no terminating
    // zero, so they must not be compared as C strings. Padding is set too, which lets whole
    // records be compared with memcmp.
    std::memset(c.get(), 0x55, sizeof *c);
    return c;
  }
};

// Compares the leading elements of an array with a braced list. Going through common_type keeps
// the list out of template deduction, so T comes from the array alone and the literals convert to
// it. The list may be shorter than the array, in which case the rest is not looked at, but it must
// not be longer.
template <typename T, std::size_t N>
bool Equal(const T (&a)[N], std::initializer_list<typename std::common_type<T>::type> b) {
  return std::equal(b.begin(), b.end(), a);
}

// Loads the complete installation and checks the fields against the texts of their lines. A second
// marked record, before, is never loaded and serves as the reference for bytes that must stay as
// they were.
TEST_F(OldText, AWholeFileFillsEveryFieldItCarries) {
  WriteConfigFile(OldFile(Installation()));
  auto c = Loaded();
  const auto before = Loaded();
  ASSERT_EQ(ReadCorsSystemConfigParameter(c.get()), 1);

  EXPECT_STREQ(c->SerialNum, "SN20240001");
  EXPECT_STREQ(c->HWVersion, "HW2.1");
  EXPECT_STREQ(c->SWVersion, "V4.0.2");  // whatever line 3 says
  EXPECT_STREQ(c->SWDate, "2019-05-06");
  EXPECT_TRUE(Equal(c->MACAddr, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}));
  EXPECT_TRUE(Equal(c->IPAddr, {192, 168, 0, 50}));
  EXPECT_TRUE(Equal(c->SubNetMask, {255, 255, 255, 0}));
  EXPECT_TRUE(Equal(c->GateWay, {192, 168, 0, 1}));
  EXPECT_TRUE(Equal(c->DnsServer2, {8, 8, 4, 4}));
  EXPECT_EQ(c->AutoGetIP, 0);
  // The field starts as 0x55555555, so storing a single byte would leave 0x55555502 on a
  // little-endian machine instead of 2.
  EXPECT_EQ(c->StationMode, 2);  // the whole field, not just its low byte
  EXPECT_EQ(c->WorkMode, 3);
  EXPECT_EQ(c->PPSEnable, 1);
  EXPECT_EQ(c->EventEnable, 1);  // a flag: any number but 0
  EXPECT_EQ(c->MaskAngle, -7);
  EXPECT_EQ(c->SateFreqTrack, 15);
  EXPECT_EQ(c->HttpPort, 8080);
  EXPECT_EQ(c->FtpPort, 2121);
  EXPECT_EQ(c->COM[0].Baudrate, 115200);
  EXPECT_EQ(c->COM[0].DataStreamTypeGroup, 4);
  EXPECT_EQ(c->COM[1].Verify, 0);
  EXPECT_EQ(c->COM[1].Available, 1);
  EXPECT_EQ(c->NtripClientUsr.ClientEnable, 1);
  EXPECT_EQ(c->NtripClientUsr.ClientVersion, 2);
  EXPECT_EQ(c->NtripClientUsr.ServerPort, 2101);
  EXPECT_STREQ(c->NtripClientUsr.CasterAddr, "caster.example.org");
  EXPECT_EQ(c->NtripCasterUsr[0].CasterPort, 2102);
  EXPECT_STREQ(c->NtripCasterUsr[0].UserName, "caster");
  EXPECT_STREQ(c->NtripCasterUsr[0].UserPwd, "casterpw");
  EXPECT_STREQ(c->NtripCasterUsr[1].UserName, "second");
  EXPECT_EQ(c->NtripCasterUsr[1].CasterPort, 2103);
  EXPECT_STREQ(c->Antenna.RinexName, "TRM59800");
  EXPECT_STREQ(c->Antenna.CurAntType, "TRM59800.00     NONE");
  EXPECT_EQ(c->Antenna.High, 1.25f);
  EXPECT_EQ(c->Antenna.MeasurementType, 2);
  // The comparison is exact, so it holds only if the text is parsed and kept in double precision.
  // A detour through float would lose the last digits.
  EXPECT_EQ(c->StationPosition.Longitude, 11404.12345678);
  EXPECT_EQ(c->StationPosition.LonDirection, 'E');
  EXPECT_EQ(c->StationPosition.LatDirection, 'N');
  EXPECT_EQ(c->StationPosition.Elevation, 45.125);
  EXPECT_EQ(c->UserLogGroup, 12);
  EXPECT_EQ(c->COM[1].DiffType, 3);
  EXPECT_EQ(c->COM[1].DiffGroup, 6);
  EXPECT_TRUE(Equal(c->COM[1].RawDataInterval, {1.0f, 2.0f}));
  EXPECT_EQ(c->COM[1].RTCM23DiffInterval[9], 10.0f);
  EXPECT_EQ(std::memcmp(&c->COM[1].RTCM23DiffInterval[10], &before->COM[1].RTCM23DiffInterval[10], 8), 0);
  EXPECT_EQ(c->COM[1].NemaInterval[1], 0.25f);
  EXPECT_EQ(c->COM[1].EphInterval[2], 90.0f);
  EXPECT_EQ(c->COM[1].Rangecmpb2Interval, 0.5f);
  EXPECT_EQ(c->COM[1].RTCM30DiffInterval[8], 9.0f);
  EXPECT_EQ(c->COM[1].RTCM32DiffInterval[10], 11.0f);
  EXPECT_TRUE(Equal(c->COM[1].CMRDiffInterval, {5.0f, 10.0f}));
  EXPECT_EQ(c->COM[1].AgnssGroup, 4);
  EXPECT_EQ(c->Mail.Enable, 1);
  EXPECT_STREQ(c->Mail.MailServerAddress, "smtp.example.org");
  EXPECT_EQ(c->Mail.ServerPort, 25);
  EXPECT_STREQ(c->Mail.MailPwd, "mailpw");
  EXPECT_STREQ(c->Mail.Mail2Usr3, "c@example.org");
  EXPECT_EQ(c->Mail.MailContent, 7);
  EXPECT_EQ(c->MoothFunFlag, 1);
  EXPECT_STREQ(c->DeviceName, "eth0");
  EXPECT_EQ(c->SbasType, 1);  // any number on its line
  EXPECT_EQ(c->PPPDial.Enable, 1);
  EXPECT_EQ(c->PPPDial.OperatorLable, 2);
  EXPECT_STREQ(c->PPPDial.APN, "cmnet");
  EXPECT_STREQ(c->PPPDial.UserName, "carduser");
  EXPECT_STREQ(c->PPPDial.PassWord, "cardpass");
  EXPECT_TRUE(Equal(c->LocalNet6.IPV6Addr, {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(c->LocalNet6.MaskLen, 64);
  EXPECT_EQ(c->AutoGetIPV6, 1);
  EXPECT_EQ(c->LocalNet6.DnsServer2[7], 0x8844);

  for (int k = 0; k < 5; ++k) {
    const NtripServerUsr& u = c->NtripServerUsr[k];
    const std::string n = std::to_string(k + 1);
    // No text carries the index: it is the block's position counted from 0, although the names
    // written into the blocks are numbered from 1.
    EXPECT_EQ(u.index, k);
    EXPECT_EQ(u.ServerEnable, 1);
    EXPECT_EQ(u.NtripVersion, 2);
    EXPECT_EQ(u.EagleMode, 0);
    EXPECT_EQ(u.CasterAddr, "caster" + n + ".example.org");
    EXPECT_EQ(u.CasterPort, 2100 + k + 1);
    EXPECT_EQ(u.UserName, "user" + n);
    EXPECT_EQ(u.UserPwd, "pass" + n);
    EXPECT_EQ(u.MountPoint, "MOUNT" + n);
    EXPECT_EQ(u.transCfg.rtcmType, 5);
    EXPECT_TRUE(Equal(u.transCfg.rtcmMSM4, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}));
    EXPECT_EQ(u.transCfg.rtcmMSM7[5], static_cast<float>(k + 1));
    EXPECT_EQ(u.transCfg.rtcmEph[7], 8.0f);
    EXPECT_EQ(u.transCfg.rtcmLoc[7], 10.0f);
    EXPECT_EQ(u.transCfg.rawInterval[7], 0.5f);
    EXPECT_EQ(u.transCfg.nmeaInterval[7], 8.0f);
    // The interval line has eight items, so the ninth element, four bytes wide, keeps the marker.
    EXPECT_EQ(std::memcmp(&u.transCfg.nmeaInterval[8], &before->NtripServerUsr[k].transCfg.nmeaInterval[8], 4), 0);
  }

  // Fields without a line keep what the settings files gave them.
  EXPECT_EQ(c->EthUsr[0].Available, 0x55);
  // These fields belong to the settings files that are loaded earlier. The text reader must merge
  // into the record and not clear it first, or their values would be lost.
  EXPECT_EQ(c->Eth1AutoGetIP, 0x55);
  EXPECT_EQ(c->NtripClientUsr.UserName[0], 0x55);
  EXPECT_EQ(std::memcmp(&c->RecUsr, &before->RecUsr, sizeof c->RecUsr), 0);
}

// Expands to two initialisers, the offset and the width of a field, which fill the two middle
// members of a Case row. The argument may be a nested path such as NtripCasterUsr[0].UserName. The
// sizeof operand is not evaluated, so no record is created for it.
#define TEXT_FIELD(field) offsetof(CorsConfigPara, field), sizeof(std::declval<CorsConfigPara&>().field)

// Replaces one line of the installation at a time and compares the whole field byte by byte,
// reached through its offset. That covers the cut to the field's size, the removal of the line end
// and the zeros behind the text in one check.
TEST_F(OldText, TextsAreCutToTheirFieldAndEndAtTheLineEnd) {
  struct Case {
    int line;
    std::string text;
    std::size_t offset;
    std::size_t width;
    const char* want;
  };
  const Case cases[] = {
      // Twenty characters after the key text: the first fourteen.
      {1, "SerialNumber:ABCDEFGHIJKLMNOPQRST", TEXT_FIELD(SerialNum), "ABCDEFGHIJKLMN"},
      // A short value takes neither its line end nor stale bytes with it.
      {83, "NtripCasterUsr-UserName:abc", TEXT_FIELD(NtripCasterUsr[0].UserName), "abc"},
      // As long as the field: one byte is kept for the terminating zero.
      {83, "NtripCasterUsr-UserName:ABCDEFGHIJKLMNOP", TEXT_FIELD(NtripCasterUsr[0].UserName), "ABCDEFGHIJKLMNO"},
      {266, "NtripClientUsr-CasterAddr:" + std::string(70, 'h'), TEXT_FIELD(NtripClientUsr.CasterAddr),
       "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh"},
      {84, "Antenna-RinexName:ABCDEFGHIJ", TEXT_FIELD(Antenna.RinexName), "ABCDEFGH"},
      {260, "DeviceName:", TEXT_FIELD(DeviceName), ""},
      // Column texts: the value from its column, whatever key text precedes it.
      {273, "NtripServerUsr[0]-CasterAddr:host.example.org", TEXT_FIELD(NtripServerUsr[0].CasterAddr),
       "host.example.org"},
      {275, "xxxxxxxxxxxxxxxxxxxxxxxxxxxuser", TEXT_FIELD(NtripServerUsr[0].UserName), "user"},
      {276, "NtripServerUsr[0]-UserPwd:ABCDEFGHIJKLMNOPQRSTUVWXYZ", TEXT_FIELD(NtripServerUsr[0].UserPwd),
       "ABCDEFGHIJKLMNO"},
      // A line that ends before its column holds an empty value.
      {277, "short", TEXT_FIELD(NtripServerUsr[0].MountPoint), ""},
      {367, "PPPDial-APN:3gnet", TEXT_FIELD(PPPDial.APN), "3gnet"},
  };
  // With CR LF the carriage return must go as well. If only the line feed were removed, a short
  // value such as abc would end in an extra character.
  for (const char* end : {"\n", "\r\n"}) {
    for (const Case& k : cases) {
      std::map<int, std::string> lines = Installation();
      lines[k.line] = k.text;
      WriteConfigFile(OldFile(lines, 375, end));
      auto c = Loaded();
      ASSERT_EQ(ReadCorsSystemConfigParameter(c.get()), 1);
      // The text, then zeros to the end of the field.
      std::string want(k.want);
      // Pads the expected text with zeros to the field's width. Both strings then have that
      // length, so marker bytes left behind the terminating zero make the comparison fail, which a
      // C string comparison would miss.
      want.resize(k.width, '\0');
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.get()) + k.offset, k.width), want)
          << "line " << k.line << (end[0] == '\r' ? " with CR LF" : "");
    }
  }
}

#undef TEXT_FIELD

// A line whose number cannot be read changes nothing and does not end the load: the result is
// still 1. Lists and addresses behave the same way item by item, so the parts read before the
// mismatch are stored and the later ones keep their marker.
TEST_F(OldText, NumbersThatDoNotParseLeaveTheirField) {
  struct Case {
    int line;
    const char* text;
    int want_flag;  // AutoGetIP (line 9) after the load; 0x55 is untouched
  };
  const Case cases[] = {
      {9, "AutoGetIP:7", 1},
      {9, "AutoGetIP:0", 0},
      {9, "AutoGetIP:", 0x55},
      {9, "AutoGetIP:x", 0x55},
      {9, "AutoGetIp:1", 0x55},  // key text of another case
      {9, "", 0x55},
  };
  for (const Case& k : cases) {
    std::map<int, std::string> lines = Installation();
    lines[k.line] = k.text;
    lines[88] = "StationPosition-LonDirection:";  // no character: kept
    lines[236] = "DnsServer1:10.1";                // two octets of four
    // Items are separated by three semicolons. The single one before 6 does not match, so 4 and 5
    // are stored and the third element stays untouched.
    lines[117] = "COM2-RTCM23DiffInterval:4;;;5;6";
    WriteConfigFile(OldFile(lines));
    auto c = Loaded();
    ASSERT_EQ(ReadCorsSystemConfigParameter(c.get()), 1);
    EXPECT_EQ(c->AutoGetIP, k.want_flag) << k.text;
    EXPECT_EQ(c->StationPosition.LonDirection, 0x55);
    EXPECT_EQ(c->DnsServer1[0], 10);
    EXPECT_EQ(c->DnsServer1[1], 1);
    EXPECT_EQ(c->DnsServer1[2], 0x55555555);
    EXPECT_EQ(c->COM[1].RTCM23DiffInterval[1], 5.0f);
    // The marker bytes form an ordinary finite float, not a NaN, so comparing two untouched
    // elements with == works.
    EXPECT_EQ(c->COM[1].RTCM23DiffInterval[2], Loaded()->COM[1].RTCM23DiffInterval[2]);
  }
}

// The number in brackets has to be present for a line to match, but its value is ignored. The
// block is chosen by the line's position alone, so the third group, numbered 9, still fills
// NtripServerUsr[2].
TEST_F(OldText, UploadGroupsFillTheirBlocksInFileOrder) {
  std::map<int, std::string> lines = Installation();
  for (int k = 0; k < 5; ++k) {
    const int first = 270 + 19 * k;
    // Numbered from 1, and one group out of order: the position counts.
    const int number = k == 2 ? 9 : k + 1;
    // The flags alternate 0, 1, 0, 1, 0 and the ports run from 3000 to 3004, so values landing in
    // a neighbouring block would be seen.
    lines[first] = "NtripServerUsr[" + std::to_string(number) + "]-ServerEnable:" + std::to_string(k % 2);
    lines[first + 4] = "NtripServerUsr[" + std::to_string(number) + "]-CasterPort:" + std::to_string(3000 + k);
  }
  lines[270 + 19 * 3 + 4] = "NtripServerUsr[]-CasterPort:1";  // no number: no match
  WriteConfigFile(OldFile(lines));
  auto c = Loaded();
  ASSERT_EQ(ReadCorsSystemConfigParameter(c.get()), 1);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(c->NtripServerUsr[k].index, k);
    EXPECT_EQ(c->NtripServerUsr[k].ServerEnable, k % 2);
    EXPECT_EQ(c->NtripServerUsr[k].CasterPort, k == 3 ? 0x55555555 : 3000 + k) << k;
  }
}

TEST_F(OldText, TheFileIsChosenByWhatItHolds) {
  std::map<int, std::string> config = Installation();
  std::map<int, std::string> factory = {{1, "SerialNumber:FACTORY"}, {6, "IPAddr:10.0.0.1"}, {12, "StationMode:1"}};
  std::map<int, std::string> no_address = config;
  no_address[6] = "IPAddr:0.0.0.0";
  struct Case {
    const char* name;
    const char* config_file;  // nullptr: missing
    const char* default_file;
    int result;
    const char* serial;  // nullptr: the record is untouched
    int station_mode;
  };
  // The rows below keep pointers into these strings, so they must outlive the table and stay
  // unchanged while it is in use.
  const std::string full = OldFile(config);
  const std::string zero = OldFile(no_address);
  const std::string dflt = OldFile(factory, 20);
  const Case cases[] = {
      {"ConfigFile.txt with an address", full.c_str(), dflt.c_str(), 1, "SN20240001", 2},
      {"ConfigFile.txt missing", nullptr, dflt.c_str(), 1, "FACTORY", 1},
      {"ConfigFile.txt empty", "", dflt.c_str(), 1, "FACTORY", 1},
      // Abandoned after line 6: the DefaultFile.txt is read from its line 1,
      // and the later lines of ConfigFile.txt are not used.
      {"ConfigFile.txt without an address", zero.c_str(), dflt.c_str(), 1, "FACTORY", 1},
      {"no file", nullptr, nullptr, -1, nullptr, 0},
      {"ConfigFile.txt empty and no DefaultFile.txt", "", nullptr, -1, nullptr, 0},
      {"both empty", "", "", -1, nullptr, 0},
  };
  for (const Case& k : cases) {
    // All rows share one directory, so the files of the previous row have to go first. Otherwise a
    // row that wants a missing file would find an old one. Removing a file that is not there fails
    // harmlessly, and the result is ignored.
    std::remove(Board(ConfigFile_Txt).c_str());
    std::remove(Board(DefaultFile_Txt).c_str());
    if (k.config_file != nullptr) WriteConfigFile(k.config_file);
    if (k.default_file != nullptr) WriteDefaultFile(k.default_file);
    auto c = Loaded();
    EXPECT_EQ(ReadCorsSystemConfigParameter(c.get()), k.result) << k.name;
    // Without a usable file the whole record must equal a fresh marked one. The text comparison
    // further down is skipped, because an untouched SerialNum has no terminating zero.
    if (k.serial == nullptr) {
      EXPECT_EQ(std::memcmp(c.get(), Loaded().get(), sizeof *c), 0) << k.name;
      continue;
    }
    EXPECT_STREQ(c->SerialNum, k.serial) << k.name;
    EXPECT_EQ(c->StationMode, k.station_mode) << k.name;
  }
  // A missing DefaultFile.txt after a file without an address: nothing more is read.
  std::remove(Board(DefaultFile_Txt).c_str());
  WriteConfigFile(zero);
  auto c = Loaded();
  EXPECT_EQ(ReadCorsSystemConfigParameter(c.get()), -1);
  EXPECT_EQ(c->StationMode, 0x55555555);
}

TEST_F(OldText, AShortFileLeavesTheFieldsOfItsMissingLines) {
  std::map<int, std::string> lines = Installation();
  // One line far longer than the line buffer still counts as one line.
  lines[20] = "Reserved:" + std::string(3000, 'z');
  WriteConfigFile(OldFile(lines, 100));
  auto c = Loaded();
  ASSERT_EQ(ReadCorsSystemConfigParameter(c.get()), 1);
  EXPECT_EQ(c->HttpPort, 8080);                  // line 26, after the long line
  EXPECT_EQ(c->NtripCasterUsr[0].CasterPort, 2102);  // line 82
  EXPECT_EQ(c->UserLogGroup, 0x55555555);        // line 113
  EXPECT_EQ(c->SbasType, 0x55);                  // line 268
  EXPECT_EQ(c->NtripServerUsr[0].index, 0x55);   // line 270
  EXPECT_EQ(c->PPPDial.Enable, 0x55);            // line 365
}

}  // namespace
