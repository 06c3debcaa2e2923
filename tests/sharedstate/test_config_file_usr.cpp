// ConfigUsr.ini: every section written from a record and read back, the
// defaults of a missing file, and the values the load sets or reshapes.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "ConfigTestSupport.h"
#include "FileTestSupport.h"
#include "config_file_usr.h"
#include "ini.h"

using station_test::BlankConfig;
using station_test::FileInode;
using station_test::FileMode;
using station_test::ReadFileBytes;
using station_test::SourceFileBytes;
using station_test::WriteFileBytes;

namespace {

// Loads all sections into one record and is the counterpart of WriteUser. A new section needs its
// loader here and its saver there, otherwise the golden files and whole-record comparisons do not
// cover it.
void ReadUser(CorsConfigPara* c) {
  config_GetRecConfig(c);
  config_GetEthConfig(c);
  config_GetNtripServerConfig(c);
  config_GetNtripClientConfig(c);
  config_GetNtripCasterConfig(c);
  config_GetCOMConfig(c);
  config_GetAntConfig(c);
  config_GetPPPConfig(c);
  config_GetEmailConfig(c);
  config_GetWifiConfig(c);
  config_GetHalvacoreCfgInfo(c);
  config_GetPDXPCfgInfo(c);
  config_GetFEPCfgInfo(c);
}

// Number of writers that reported a failure.
int WriteUser(const CorsConfigPara* c) {
  // A saver returns 0 or -1, so negating the sum gives the count: two failures add up to -2 and
  // yield 2. A saver counts once however many of its keys were refused.
  return -(config_SetRecConfig(c) + config_SetEthConfig(c) + config_SetNtripServerConfig(c) +
           config_SetNtripClientConfig(c) + config_SetNtripCasterConfig(c) + config_SetCOMConfig(c) +
           config_SetAntConfig(c) + config_SetPPPConfig(c) + config_SetEmailConfig(c) + config_SetWifiConfig(c) +
           config_SetHalvacoreCfgInfo(c) + config_SetPDXPCfgInfo(c) + config_SetFEPCfgInfo(c));
}

// Writes a rising series into the first count slots, so Fill(x, 5, 1.0f, 0.5f) gives 1, 1.5, 2,
// 2.5, 3. The count is passed apart from N because some arrays have more slots than the file
// carries; it must not exceed N.
template <std::size_t N>
void Fill(float (&dst)[N], int count, float first, float step) {
  for (int i = 0; i < count; ++i) dst[i] = first + step * static_cast<float>(i);
}

// T is deduced from the array and from the list, and the two must agree. Plain integer literals
// therefore fit an int array but would not compile for a uint8_t one.
template <typename T, std::size_t N>
void Set(T (&dst)[N], std::initializer_list<T> values) {
  std::copy(values.begin(), values.end(), dst);
}

// Accepts std::string so that numbered texts can be built in the call. The temporary lives until
// the call ends, which keeps c_str() valid while ShmSetText runs.
template <std::size_t N>
void Text(char (&dst)[N], const std::string& text) {
  ShmSetText(dst, text.c_str());
}

// Transfer settings with every stored slot set; slots the file does not
// carry stay zero.
void FillTransfer(TransCfg& t, int n, bool upload) {
  // Most values depend on n, so a mix-up between channels shows as a difference.
  t.dataType = static_cast<uint8_t>(n);
  t.diffType = static_cast<uint8_t>(n + 1);
  // Stays at 5 or more for n from 1 up, because the load turns the lower types 2 and 3 into 4 and
  // the record would not come back equal.
  t.rtcmType = static_cast<uint8_t>(4 + n);
  // Starts and steps are multiples of 1/8 throughout, which short decimal text holds exactly. For
  // n = 2 this array gets 2, 2.5, 3, 3.5, 4, while rtcmMSM5 starts at 4.
  Fill(t.rtcmMSM4, 5, 1.0f * n, 0.5f);
  Fill(t.rtcmMSM5, 5, 2.0f * n, 0.5f);
  Fill(t.rtcmMSM6, 5, 3.0f * n, 0.5f);
  Fill(t.rtcmMSM7, 5, 4.0f * n, 0.5f);
  Fill(t.rtcmEph, 6, 5.0f * n, 0.25f);
  Fill(t.rtcmLoc, 5, 6.0f * n, 0.25f);
  Fill(t.rtcm2X, 10, 0.0f, 0.125f);
  Fill(t.rawInterval, 5, 0.5f, 1.0f);
  Fill(t.nmeaInterval, 8, 0.25f * n, 1.0f);
  // Upload sections do not carry timingInterval or Iono. Filling them for an upload would leave
  // values that no load can restore, and the whole-record comparison would fail.
  if (!upload) Fill(t.timingInterval, 1, 60.0f, 0.0f);
  // At least 3 for the callers here. An upload with version 1 loads as 2, so a lower value would
  // not survive.
  t.rtcmVersion = static_cast<uint8_t>(2 + n);
  Fill(t.rtcm30Loc, 5, 10.0f, 1.0f);
  Fill(t.rtcm30EPH, 3, 30.0f, 1.0f);
  Fill(t.rtcm30MSM, 3, 0.5f, 0.5f);
  Fill(t.rtcmCMR, 2, 1.5f, 1.0f);
  Fill(t.rtcmCMRP, 2, 2.5f, 1.0f);
  if (!upload) Fill(t.Iono, 4, 5.0f, 5.0f);
}

// Every field that ConfigUsr.ini holds set to a value other than its
// default; texts at full width and with characters the file must quote.
std::unique_ptr<CorsConfigPara> UserSettings() {
  // Values must be ones the file can return exactly, since EverySectionSurvivesFileAndBack
  // compares the result byte by byte. Fields the file does not hold are left as BlankConfig set
  // them.
  auto c = BlankConfig();
  for (int n = 1; n <= 5; ++n) {
    const std::string k = std::to_string(n);
    RecUsrConfig& r = c->RecUsr[n - 1];
    // Must equal the block number: the load sets the index of recording and data channels from the
    // section's number, not from a stored key.
    r.index = static_cast<uint8_t>(n);
    r.Available = 1;
    r.RecDevice = static_cast<uint8_t>(n % 2);
    r.FileType = static_cast<uint8_t>(2 + n);
    Text(r.RecName, n == 1 ? "1-ABCDEFGHIJKLMN" : k + "-site");
    r.childType = static_cast<uint8_t>(n);
    r.FileRecInterval = 0.5f * n;
    Fill(r.sampleIntl.rtcm, 4, 1.0f, 0.5f);
    Fill(r.sampleIntl.rawData, 2, 0.25f * n, 1.0f);
    Fill(r.sampleIntl.nmea, 8, 1.0f * n, 2.0f);
    // A whole number, 11 to 15, because this float is saved as an integer and would lose its
    // fraction.
    r.sampleIntl.PWV = 10.0f + n;
    Fill(r.sampleIntl.Iono150, 3, 0.125f, 30.0f);
    r.RecMaxSpace = 2000.0f + n;
    r.RecFreeSpace = 100.5f;
    // Zero on purpose, as the default is 1.
    r.RecCircular = 0;
    Text(r.rinexInfo.AgencyName, "Agency " + k);
    r.rinexInfo.compress = 1;
    Text(r.rinexInfo.ObserverName, "Observer " + k);
    r.RecPushConfig.Enable = 1;
    Text(r.RecPushConfig.FtpServerAddr, "ftp" + k + ".example.org");
    r.RecPushConfig.FtpServerPort = 2100 + n;
    // Block 2 gets a password with a semicolon, a hash, a quote and a trailing space, which the
    // round-trip test also checks by name.
    Text(r.RecPushConfig.PassWord, n == 2 ? "p;w#\"d " : "secret" + k);
    Text(r.RecPushConfig.RemotePath, "/data/" + k);
    Text(r.RecPushConfig.UsrName, "user" + k);
    // Runs 1, 2, 0, 1, 2 over the five blocks, so three different types are stored.
    r.schedule.scheduleType = n % 3;
    r.schedule.File_Interval = 3600;
    r.schedule.startTime = 1700000000 + n;
    r.schedule.duration_s = 7200;
    r.schedule.startTime_in_day_s = 3600 * n;

    EthUsr& e = c->EthUsr[n - 1];
    e.index = static_cast<uint8_t>(n);
    e.Available = 1;
    e.WorkMode = n;
    e.ServerPort = 5000 + n;
    Text(e.ServerAddr, "10.0.0." + k);
    e.LocalPort = 6000 + n;
    FillTransfer(e.tcpTransCfg, n, false);

    NtripServerUsr& u = c->NtripServerUsr[n - 1];
    // Uploads keep their index in the file. Using 11 to 15 instead of the block number shows that
    // the load takes the stored value.
    u.index = static_cast<uint8_t>(10 + n);
    u.ServerEnable = 1;
    u.NtripVersion = 2;
    u.EagleMode = static_cast<uint8_t>(n % 2);
    Text(u.CasterAddr, "caster" + k + ".example.org");
    u.CasterPort = 2100 + n;
    Text(u.UserName, n == 1 ? "ABCDEFGHIJKLMNO" : "up" + k);
    Text(u.UserPwd, "pw#" + k);
    Text(u.MountPoint, "MOUNT" + k);
    // Passing true leaves out the two arrays that upload sections do not have.
    FillTransfer(u.transCfg, n, true);
  }

  NtripClientUsr& cl = c->NtripClientUsr;
  cl.ClientEnable = 1;
  cl.ClientVersion = 2;
  Text(cl.CasterAddr, "client.example.org");
  cl.ServerPort = 2101;
  Text(cl.UserName, "cu");
  Text(cl.UserPwd, "cp");
  Text(cl.MountPoint, "RTCM3");
  // Casters and serial ports come in pairs, so one loop fills both kinds.
  for (int n = 1; n <= 2; ++n) {
    NtripCasterUsr& ca = c->NtripCasterUsr[n - 1];
    ca.ClientEnable = 1;
    ca.CasterPort = 2100 + 10 * n;
    Text(ca.UserName, "caster" + std::to_string(n));
    Text(ca.UserPwd, "cpw" + std::to_string(n));

    tag_SerialPortConfig& p = c->COM[n - 1];
    p.Baudrate = 115200 * n;
    p.Verify = 1;
    p.DataStreamTypeGroup = 3 + n;
    p.Available = 1;
    p.DiffType = 2;
    p.DiffGroup = 7 * n;
    Fill(p.RawDataInterval, 2, 1.0f, 1.0f);
    Fill(p.RTCM23DiffInterval, 12, 0.5f, 0.5f);
    Fill(p.RTCM30DiffInterval, 12, 1.0f, 0.25f);
    Fill(p.RTCM32DiffInterval, 12, 2.0f, 0.25f);
    Fill(p.CMRDiffInterval, 2, 5.0f, 5.0f);
    p.NemaGroup = 0x1ff;
    Fill(p.NemaInterval, 9, 1.0f, 1.0f);
    p.EphGroup = 5;
    Fill(p.EphInterval, 3, 30.0f, 30.0f);
    p.AgnssGroup = 6;
    Fill(p.AgnssDataInterval, 3, 60.0f, 60.0f);
    // Whole for the same reason as PWV: the saver writes this float as an integer.
    p.Rangecmpb2Interval = 5.0f;
    p.RawGroup = 9;
    p.InterfaceMode = n;
  }

  Text(c->Antenna.RinexName, "TRM59800");
  Text(c->Antenna.CurAntType, "TRM59800.00     NONE");
  c->Antenna.High = 1.5f;
  c->Antenna.MeasurementType = 2;

  c->PPPDial.Enable = 1;
  c->PPPDial.AutoReboot = 1;
  c->PPPDial.OperatorLable = 3;
  Text(c->PPPDial.APN, "cmnet");
  Text(c->PPPDial.UserName, "card");
  Text(c->PPPDial.PassWord, "card;pass");
  c->PppNetEnable = 1;
  Set(c->PppNetIpAddr, {10, 64, 0, 1});

  MailServiceConfig& m = c->Mail;
  m.Enable = 1;
  Text(m.MailServerAddress, "smtp.example.org");
  m.ServerPort = 465;
  Text(m.MailFrom, "station@example.org");
  Text(m.MailPwd, "mail pass");
  Text(m.Mail2Usr1, "a@example.org");
  Text(m.Mail2Usr2, "b@example.org");
  Text(m.Mail2Usr3, "c@example.org");
  m.MailContent = 15;

  c->Wifi.workMode = 1;
  Set(c->Wifi.MACAddr, {0x02, 0x11, 0x22, 0x33, 0x44, 0xab});
  Text(c->Wifi.localSSID, "Station-AP");
  Set(c->Wifi.ipAddr, {192, 168, 10, 1});
  Text(c->Wifi.passWord, "wifipass");

  c->Halvacore.enable = 1;
  Text(c->Halvacore.ServerIP, "cloud.example.net");
  c->Halvacore.ServerPort = 9100;

  for (int n = 1; n <= 4; ++n) {
    const std::string k = std::to_string(n);
    PDXPCfgInfo& x = c->PDXP[n - 1];
    x.ClientEnable = 1;
    x.LocalPort = 7000 + n;
    Text(x.ServerAddr, "192.0.2." + k);
    x.ServerPort = 7100 + n;
    x.GroupBroad = 1;
    Text(x.VER, "V" + k);
    Text(x.MID, "M" + k);
    Text(x.SID, "S" + k);
    Text(x.DID, "D" + k);
    Text(x.FLAG, "F" + k);
    x.timeInterval = n;
    // Steps of one half fit a float exactly. The load goes through float precision although the
    // field is a double, so a value such as 0.1 would come back slightly different.
    x.rangeInterval = 0.5 * n;
    x.ephemInterval = 0.25;
    x.xyzInterval = 2;
    x.meteoInterval = 60;
  }

  FEPCfgInfo& f = c->FEP;
  f.ClientEnable = 1;
  f.LocalPort = 8000;
  f.ClientEnable1 = 1;
  Text(f.ServerAddr1, "198.51.100.1");
  f.ServerPort1 = 8001;
  f.ClientEnable2 = 1;
  Text(f.ServerAddr2, "198.51.100.2");
  f.ServerPort2 = 8002;
  // The only one of the four that is off, so the stored flags are not all alike.
  f.ClientEnable3 = 0;
  Text(f.ServerAddr3, "198.51.100.3");
  f.ServerPort3 = 8003;
  f.ClientEnable4 = 1;
  Text(f.ServerAddr4, "198.51.100.4");
  f.ServerPort4 = 8004;
  f.SendMode = 2;
  Text(f.StartTime, "2024-01-01 00:00:00");
  Text(f.EndTime, "2024-12-31 23:59:59");
  return c;
}

// Path() and Bytes() work afresh on each call, so Bytes() shows the file as the latest save left
// it.
class ConfigUsr : public station_test::SettingsRootTest {
 protected:
  std::string Path() const { return Board(ConfigUsr_File); }
  std::string Bytes() const { return ReadFileBytes(Path()); }
};

// Reading with no file present fills the record with defaults, and writing that record produces a
// complete file. A changed default, key name or format therefore shows up as a difference from the
// golden text.
TEST_F(ConfigUsr, FileWrittenFromTheDefaultsMatchesTheGoldenFile) {
  auto c = BlankConfig();
  ReadUser(c.get());
  ASSERT_EQ(WriteUser(c.get()), 0);
  const std::string golden = SourceFileBytes("tests/sharedstate/data/ConfigUsr.defaults.ini");
  // Stops here if the golden file cannot be read, so that this is not reported as a difference in
  // content.
  ASSERT_FALSE(golden.empty()) << "golden file not found";
  EXPECT_EQ(Bytes(), golden);
  EXPECT_EQ(FileMode(Path()), 0600);

  // What was written loads as the defaults again.
  auto again = BlankConfig();
  ReadUser(again.get());
  // Holds only if the written defaults are left alone by the load's own adjustments.
  EXPECT_EQ(std::memcmp(again.get(), c.get(), sizeof *c), 0);
}

TEST_F(ConfigUsr, EverySectionSurvivesFileAndBack) {
  const auto out = UserSettings();
  ASSERT_EQ(WriteUser(out.get()), 0);
  const std::string golden = SourceFileBytes("tests/sharedstate/data/ConfigUsr.full.ini");
  ASSERT_FALSE(golden.empty()) << "golden file not found";
  EXPECT_EQ(Bytes(), golden);

  auto in = BlankConfig();
  ReadUser(in.get());
  // Compares whole records, so a key that is saved but not loaded, or loaded into the wrong block,
  // fails even without a check of its own.
  EXPECT_EQ(std::memcmp(in.get(), out.get(), sizeof *in), 0);
  EXPECT_STREQ(in->RecUsr[1].RecPushConfig.PassWord, "p;w#\"d ");

  // Saving what was just loaded writes nothing.
  const ino_t inode = FileInode(Path());
  ASSERT_EQ(WriteUser(in.get()), 0);
  // The same inode after thirteen savers have run shows that none of them replaced the file.
  EXPECT_EQ(FileInode(Path()), inode);
}

TEST_F(ConfigUsr, LoadSetsOrReshapesValues) {
  // Only a few keys are given, so the checks below see adjusted values, missing keys in a present
  // section, and sections that are absent altogether.
  ASSERT_TRUE(WriteFileBytes(Path(),
                             "[Record-2]\n"
                             "......sampleIntl.PWV=2\n"
                             "[TCP_Transport-1]\n"
                             "......tcpTransCfg.rtcmType=2\n"
                             "......tcpTransCfg.rtcmVersion=1\n"
                             "[TCP_Transport-2]\n"
                             "......tcpTransCfg.rtcmType=5\n"
                             "[NtripServer_Transport-1]\n"
                             "......index=7\n"
                             "......transCfg.rtcmType=3\n"
                             "......transCfg.rtcmVersion=1\n"
                             "[NtripServer_Transport-2]\n"
                             "......transCfg.rtcmVersion=3\n"
                             "[COM_Transport-1]\n"
                             "......Rangecmpb2Interval=5\n"
                             "[PDXP-1]\n"
                             "......rangeInterval=0.100000\n"
                             "[PDXP-2]\n"
                             "......VER=\n"));
  auto c = BlankConfig();
  // A wrong index in the record before the load; the loop below expects it to be replaced by 3.
  c->RecUsr[2].index = 9;
  ReadUser(c.get());

  // Numbered blocks of recording and data channels carry their number.
  for (int n = 1; n <= 5; ++n) {
    EXPECT_EQ(c->RecUsr[n - 1].index, n);
    EXPECT_EQ(c->EthUsr[n - 1].index, n);
  }
  // An upload's index is the file's, 0 when missing.
  EXPECT_EQ(c->NtripServerUsr[0].index, 7);
  EXPECT_EQ(c->NtripServerUsr[1].index, 0);

  // Type 2 from the file is raised to 4, while 5 in the next channel is kept.
  EXPECT_EQ(c->EthUsr[0].tcpTransCfg.rtcmType, 4);
  EXPECT_EQ(c->EthUsr[1].tcpTransCfg.rtcmType, 5);
  EXPECT_EQ(c->EthUsr[0].tcpTransCfg.rtcmVersion, 1);  // taken as read
  EXPECT_EQ(c->EthUsr[2].tcpTransCfg.rtcmVersion, 0);
  EXPECT_EQ(c->EthUsr[2].tcpTransCfg.dataType, 0);
  // Uploads raise the type in the same way, here from 3 to 4, but treat the version differently: 1
  // becomes 2, 3 is kept, and a missing version gives 2, where a data channel would get 0.
  EXPECT_EQ(c->NtripServerUsr[0].transCfg.rtcmType, 4);
  EXPECT_EQ(c->NtripServerUsr[0].transCfg.rtcmVersion, 2);
  EXPECT_EQ(c->NtripServerUsr[1].transCfg.rtcmVersion, 3);
  EXPECT_EQ(c->NtripServerUsr[2].transCfg.rtcmVersion, 2);
  // The default depends on the kind of channel: 1 for an upload, 0 for a data channel.
  EXPECT_EQ(c->NtripServerUsr[2].transCfg.dataType, 1);

  // A data channel without a section: off, RTCM type 4, every carried
  // interval 1.0 and the slots the file does not carry untouched.
  const TransCfg& t = c->EthUsr[2].tcpTransCfg;
  EXPECT_EQ(c->EthUsr[2].Available, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(t.rtcmMSM4[i], 1.0f) << i;
  // Slot 5 exists in the array but not in the file, so it keeps the zero from BlankConfig instead
  // of receiving the default 1.0.
  EXPECT_EQ(t.rtcmMSM4[5], 0.0f);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(t.nmeaInterval[i], 1.0f) << i;
  EXPECT_EQ(t.nmeaInterval[8], 0.0f);
  EXPECT_EQ(t.timingInterval[0], 1.0f);
  EXPECT_EQ(t.timingInterval[1], 0.0f);
  EXPECT_EQ(c->NtripServerUsr[2].transCfg.timingInterval[0], 0.0f);  // uploads carry none
  EXPECT_EQ(c->NtripServerUsr[2].transCfg.Iono[0], 0.0f);

  EXPECT_EQ(c->RecUsr[1].sampleIntl.PWV, 2.0f);
  EXPECT_EQ(c->RecUsr[0].FileRecInterval, 24.0f);
  EXPECT_EQ(c->RecUsr[0].RecMaxSpace, 1000.0f);
  EXPECT_EQ(c->RecUsr[0].FileType, 1);
  EXPECT_EQ(c->RecUsr[0].RecCircular, 1);
  EXPECT_EQ(c->COM[0].Rangecmpb2Interval, 5.0f);
  for (float v : c->COM[1].RTCM32DiffInterval) EXPECT_EQ(v, 1.0f);
  EXPECT_EQ(c->COM[1].Baudrate, 0);

  // The text 0.100000 is turned into a float and then widened, which is not the same number as the
  // double 0.1. Comparing with plain 0.1 would fail.
  EXPECT_EQ(c->PDXP[0].rangeInterval, static_cast<double>(0.1f));
  EXPECT_STREQ(c->PDXP[1].VER, "");  // present and empty is not missing
  // Block 2 has a section with just one key and block 3 has no section; both must give the same
  // defaults for the keys they lack.
  for (const PDXPCfgInfo& x : {c->PDXP[1], c->PDXP[2]}) {
    EXPECT_STREQ(x.ServerAddr, "0.0.0.0");
    EXPECT_STREQ(x.MID, "0");
    EXPECT_STREQ(x.FLAG, "0");
  }
  EXPECT_STREQ(c->PDXP[2].VER, "0");
  EXPECT_STREQ(c->FEP.ServerAddr1, "0.0.0.0");
  EXPECT_STREQ(c->FEP.ServerAddr2, "0");
  EXPECT_STREQ(c->FEP.StartTime, "0");
  EXPECT_STREQ(c->Halvacore.ServerIP, Config_Default_HalvacoreServer);
  EXPECT_EQ(c->Halvacore.ServerPort, 9036);
}

TEST_F(ConfigUsr, FloatArraysTakeWhatTheTextGives) {
  struct Case {
    const char* text;
    float want[8];  // every slot holds 9 before the load
  };
  // In "1||3|4" slot 0 takes 1, slot 1 meets the empty item and keeps 9, the 3 is lost, and slot 2
  // takes 4. Later values thus move to a lower slot than their position in the text suggests.
  const Case cases[] = {
      {"1|2|3|4|5|6|7|8|9|10", {1, 2, 3, 4, 5, 6, 7, 8}},  // items beyond eight are ignored
      {"1|2|3", {1, 2, 3, 9, 9, 9, 9, 9}},               // the rest keep their values
      {"1||3|4", {1, 9, 4, 9, 9, 9, 9, 9}},              // an empty item swallows the next
      {"", {1, 1, 1, 1, 1, 1, 1, 1}},                    // empty: all 1.0
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(WriteFileBytes(Path(), std::string("[Record-1]\n......sampleIntl.nmea=") + k.text + "\n"));
    auto c = BlankConfig();
    // Nine is distinct from the 1.0 used for an empty text, so an untouched slot cannot be
    // mistaken for a defaulted one.
    for (float& v : c->RecUsr[0].sampleIntl.nmea) v = 9;
    config_GetRecConfig(c.get());
    for (int i = 0; i < 8; ++i) EXPECT_EQ(c->RecUsr[0].sampleIntl.nmea[i], k.want[i]) << k.text << " item " << i;
  }
}

TEST_F(ConfigUsr, NumbersStoredAsIntegersOrFloatsAreCutOnSave) {
  auto c = UserSettings();
  // The fraction is dropped, not rounded: 2.7 is saved as 2, and the 0.5 on the next line as 0.
  c->RecUsr[0].sampleIntl.PWV = 2.7f;
  c->COM[1].Rangecmpb2Interval = 0.5f;
  c->PDXP[0].rangeInterval = 0.1;
  ASSERT_EQ(WriteUser(c.get()), 0);

  char text[32];
  // ini_gets returns the stored text itself, which separates what the saver cut from what the
  // loader might change.
  ini_gets("Record-1", "......sampleIntl.PWV", "", text, sizeof text, Path().c_str());
  EXPECT_STREQ(text, "2");
  ini_gets("COM_Transport-2", "......Rangecmpb2Interval", "", text, sizeof text, Path().c_str());
  EXPECT_STREQ(text, "0");
  ini_gets("PDXP-1", "......rangeInterval", "", text, sizeof text, Path().c_str());
  EXPECT_STREQ(text, "0.100000");

  auto in = BlankConfig();
  ReadUser(in.get());
  EXPECT_EQ(in->RecUsr[0].sampleIntl.PWV, 2.0f);
  EXPECT_EQ(in->COM[1].Rangecmpb2Interval, 0.0f);
  // The range interval keeps its fraction in the file but returns with float precision.
  EXPECT_EQ(in->PDXP[0].rangeInterval, static_cast<double>(0.1f));
}

TEST_F(ConfigUsr, LoadingNeverWritesTheFile) {
  const std::string file =
      "[Wifi_Config]\n......MACAddr=02:aa:bb:cc:dd:0e\n......workMode=1\n[TCP_Transport-1]\n"
      "......tcpTransCfg.rtcmType=0\n";
  ASSERT_TRUE(WriteFileBytes(Path(), file));
  // Taken after the test wrote the file, so a different number later can only come from the load.
  const ino_t inode = FileInode(Path());
  auto c = BlankConfig();
  ReadUser(c.get());
  // The text lacks most keys, so a load that saved its defaults or adjusted values would change
  // these bytes.
  EXPECT_EQ(Bytes(), file);
  EXPECT_EQ(FileInode(Path()), inode);
  // Address pairs are read as hex, so 0e gives 14; the comparison spans six 32-bit elements.
  const int32_t want[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x0e};
  EXPECT_EQ(std::memcmp(c->Wifi.MACAddr, want, sizeof want), 0);
}

TEST_F(ConfigUsr, AKeyThatCannotBeWrittenIsReportedAndTheRestSaved) {
  auto c = UserSettings();
  // The first save puts good values in the file, which is what the refused key must fall back on.
  ASSERT_EQ(WriteUser(c.get()), 0);
  // The line break would let the rest of the password become a section header.
  Text(c->NtripClientUsr.UserPwd, "x\n[Evil]");
  c->NtripClientUsr.ServerPort = 2102;
  testing::internal::CaptureStdout();
  // Calls the one saver directly, so the captured message can be tied to its name, the number of
  // refused keys and the path.
  EXPECT_EQ(config_SetNtripClientConfig(c.get()), -1);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("config_SetNtripClientConfig: 1 keys not written to " + Path()), std::string::npos)
      << console;
  const std::string bytes = Bytes();
  EXPECT_EQ(bytes.find("Evil"), std::string::npos);
  // The old password is still there, while the port changed in the same call has been saved.
  EXPECT_NE(bytes.find("......UserPwd=cp\n"), std::string::npos);
  EXPECT_NE(bytes.find("......ServerPort=2102\n"), std::string::npos);
}

}  // namespace
