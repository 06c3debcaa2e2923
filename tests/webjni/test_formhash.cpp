// The form table: its 58 keys, each with its field names in order, as the
// Java web application and the codec share them.

#include "jnishm.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Cuts text at whitespace, so runs of blanks and a leading or trailing blank add no empty words,
// and an empty string gives an empty list. The expected field lists below rely on this: they can
// be glued together loosely, but no single field name may contain a space.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  // The extraction is the loop condition, so the loop ends at the first failed read and no empty
  // last word is stored.
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Builds numbered names with both ends included: first 0 and last 18 give 19 names, SateFreqTrack0
// to SateFreqTrack18. Each name carries its own leading space, so the result can be appended
// directly to a list that ends without one. If first is greater than last, the result is empty.
std::string Repeat(const std::string& prefix, int first, int last) {
  std::string text;
  for (int n = first; n <= last; ++n) text += " " + prefix + std::to_string(n);
  return text;
}

// Shared by recordSetting and writeRecord, which must list the same 34 words. The adjacent
// literals join without a separator, so the blank at the end of a piece is what keeps two names
// from merging. The zeros are words like the others and hold their positions in the order. This
// string and the ones after it must stay above Expected: objects in one source file are
// constructed from top to bottom, and Expected copies them while it is being built.
const std::string Record =
    "Reci RecAvailable RecDevice RecName RecFileType RecMsmType RecFileRecInterval RecCircular RecRinexCompress "
    "RecRinexObserverName RecRinexAgencyName RecMaxSpace RecRtcmInterval RecRawInterval RecNmeaInterval RecFtpEnable "
    "RecFtpServerAddr RecFtpServerPort RecFtpRemotePath RecFtpUsrName RecFtpPassWord 0 0 0 0 RecIonoScinInterval "
    "Rec_scheduleType Rec_startTime Rec_duration_s Rec_startTime_in_day_s RecPWV Rec1501 Rec1502 Rec1503";
// Fourteen names, seven followed by their seven IPv6 counterparts. The ether form is exactly this
// list, while Get-ether goes on with MTU and seven Eth1 names. Set-ether is written out separately
// because it starts with IPTypeFlag and has no IPv6 names.
const std::string Ether =
    "AutoGetIP IPAddr SubNetMask GateWay DnsServer1 DnsServer2 DeviceName IPv6AutoGet IPv6Addr IPv6MaskLen "
    "IPv6GateWay IPv6DnsServer1 IPv6DnsServer2 IPv6DeviceName";
// The 22 names of Set-NTRIP-server. Get-NTRIP-server has the same names in the same order plus one
// at the end, so a name added here moves both forms.
const std::string NtripServer =
    "NtripServeri NtripServerEnable NtripServerVersion NtripServerEagleMode NtripServerCasterAddr "
    "NtripServerCasterPort NtripServerUserName NtripServerUserPwd NtripServerMountPoint NtripServerDataType "
    "NtripServerRtcmType NtripServerRtcmLocInterval NtripServerRtcmEphInterval NtripServerRtcmMsmInterval "
    "NtripServerRtcmRawInterval NtripServerRtcmNmeaInterval NtripServerRtcmType2 NtripServerRtcm30LocInterval "
    "NtripServerRtcm30EphInterval NtripServerRtcm30MsmInterval NtripServerCmrType NtripServerRtcmCMRInterval";
// Used by the two server forms with the _TAVRENIK suffix. The Get form puts NtripServerState in
// front, which shifts every position by one against the Set form.
const std::string OldServer =
    "NtripServerEnable NtripServerVersion NtripServerEagleMode NtripServerCasterIP NtripServerCasterPort "
    "NtripServerUserName NtripServerUserPwd NtripServerMountPoint NtripServerDiffType NtripServerDiffGroup";
// The client counterpart, with the same shift by one in its Get form. It differs from
// Set-NTRIP-client: it has NtripClientEagleMode and NtripClientServerIP and no version.
const std::string OldClient =
    "NtripClientEnable NtripClientEagleMode NtripClientServerIP NtripClientServerPort NtripClientUserName "
    "NtripClientUserPwd NtripClientMountPoint";
// The nine leading words of base and StartBase, whose tails differ in names and order. Names are
// compared letter for letter, so the spelling here has to be the table's spelling.
const std::string Position =
    "StationPositonLonD StationPositonLonM StationPositonLonS StationPositonLonDirection StationPositonLatD "
    "StationPositonLatM StationPositonLatS StationPositonLatDirection StationPositonElevation";

// Maps a form key to its words in order. Repeated words count: Get-NTRIP-caster lists
// NtripCasterEnable twice and location-RTK lists RMS twice. An empty string expects a form without
// fields. A key entered twice would be dropped silently by the map, which the size check in the
// first test brings to light.
const std::map<std::string, std::string> Expected = {
    {"TCPParam",
     "Ethi EthEnable EthWorkMode EthLocalPort EthServerIP EthServerPort EthDataStreamType EthDiffType EthMsmType "
     "EthRtcmBaseInterval EthRtcmEphInterval EthRtcmMsmInterval EthRtcm2Interval EthRawInterval EthNmeaInterval "
     "EthRtcm30BaseInterval EthRtcm30EphInterval EthRtcm30MsmInterval EthIonoScinInterval EthCMRInterval "
     "EthCMRPInterval EthTimingInterval EthIono"},
    {"recordSetting", Record},
    {"writeRecord", Record},
    {"serial",
     "COMName COMBaudrate COMVerify COMAvailable COMDataStreamTypeGroup COMDiffType COMRawGroup COMRawDataInterval "
     "COMDiffGroup COMDiffInterval COMNemaGroup COMNemaInterval COMEphGroup COMEphInterval COMAgnssGroup "
     "COMAgnssDataInterval COMRawData2GroupFlag 0.000000 COMInterfaceMode"},
    {"ftp-info",
     "Ftpi FtpEnable FtpServerIP FtpServerPort FtpUsrName FtpPassWord FtpRemotePath FtpRecDevice FtpRecID FtpLocalPath"},
    {"rinex-header", "RinexObserverName RinexAgencyName"},
    {"Get-ether",
     Ether + " MTU Eth1AutoGetIP Eth1IPAddr Eth1SubNetMask Eth1GateWay Eth1DnsServer1 Eth1DnsServer2 Eth1DeviceName"},
    {"Set-ether", "IPTypeFlag AutoGetIP IPAddr SubNetMask GateWay DnsServer1 DnsServer2 DeviceName MTU"},
    {"http-port", "HttpPort"},
    {"ftp-port", "FtpPort"},
    {"anoLogin", "anoLogin"},
    {"mail-config", "MailServerAddress MailServerPort MailFrom MailPwd"},
    {"email-alert", "MailEnable MailContent Mail2Usr1 Mail2Usr2 Mail2Usr3"},
    {"ppp-status", "EC20sqValue EC20simStatus EC20dialStatus EC20IpAddr"},
    {"ppp-config", "PPPEnable PPPOperatorLable PPPAPN PPPUserName PPPPassWord PPPAutoReboot"},
    {"mqtt-device-regist", "MQTTopFlag MQTTserverAddr MQTTport MQTTproductID MQTTauthInfor"},
    {"mqtt-device-publish",
     "MQTTEnable MQTTserverAddr MQTTport MQTTproductID MQTTdeviceID MQTTauthInfor MQTTversion MQTTkeepAlive "
     "MQTTcleanSeesion MQTTwillEnable MQTTwillTopic MQTTwillQos MQTTwillRetain MQTTwillContent MQTTQoS MQTTretain "
     "MQTTdataStream MQTTdiffType MQTTGroup MQTTinterval"},
    {"MQTT", "MQTTEnable MQTTHost MQTTPort MQTTClientID MQTTUsername MQTTPassword"},
    {"wifi-cfg",
     "WifiWorkMode WifiMac WifiSsid WifiApIp WifiApPassw WifiStaDhcp WifiStaSsid WifiStaPassw WifiStaIp WifiStaMask "
     "WifiStaGW WifiStaIsVAp WifiStaVApIP WifiStaVApPassw"},
    {"wifi-list", ""},
    {"wifi-status", ""},
    {"Halva-core", "HalvacoreEnable HalvacoreIP HalvacorePort"},
    {"FTP-Test", "FTPTestFlag FTPTestHost FTPTestPort FTPTestUsername FTPTestPassword"},
    {"ping", "isUse ip"},
    {"Get-NTRIP-server", NtripServer + " NtripServerRtcmCMRPInterval"},
    {"Set-NTRIP-server", NtripServer},
    {"Get-NTRIP-client",
     "NtripClientState NtripClientEnable NtripClientCasterAddr NtripClientServerPort NtripClientUserName "
     "NtripClientUserPwd NtripClientMountPoint NtripClientVersion"},
    {"Set-NTRIP-client",
     "NtripClientEnable NtripClientCasterAddr NtripClientServerPort NtripClientUserName NtripClientUserPwd "
     "NtripClientMountPoint NtripClientVersion"},
    {"Get-NTRIP-caster",
     "NtripCasteri NtripCasterEnable NtripCasterEnable NtripCasterPort NtripCasterUserName NtripCasterUserPwd"},
    {"Set-NTRIP-caster", "NtripCasteri NtripCasterEnable NtripCasterPort NtripCasterUserName NtripCasterUserPwd"},
    {"Get-NTRIPPoint", "$Get-NTRIPPoint"},
    {"Set-NTRIPPoint", "NtripClientCasterAddr NtripClientServerPort NtripClientUserName NtripClientUserPwd"},
    {"version", "SWVersion"},
    {"mode", "WorkMode 0 PPSEnable EventEnable ExtClkEnable"},
    {"general", "SerialNum 0 0 WorkMode 0 PPSEnable EventEnable ExtClkEnable"},
    {"sysInfo", "Tesrik SerialNum MACAddr IPAddr IPv6Addr HWVersion SWVersion web0.9 0 QBoardversion"},
    {"antenna", "null AntCurType AntHigh AntMeasurementType"},
    {"base", Position + " StationModeFlag DiffDataType PDOPLimit StationStateFlag"},
    {"StartBase", Position + " DiffDataType PDOPLimit StationMode"},
    {"currentPosi",
     "CurPositonLonD CurPositonLonM CurPositonLonS CurPositonLonDirection CurPositonLatD CurPositonLatM "
     "CurPositonLatS CurPositonLatDirection CurPositonElevation"},
    {"sat-track",
     "SbasType MoothFunFlag MaskAngle GPSEnable BDSEnable GLOEnable GALEnable QZSEnable SBASEnable" +
         Repeat("SateFreqTrack", 0, 18)},
    {"workStatus",
     "WorkMode 0 Temperature PowerSupply BatteryVoltage BatteryPower IntAllSpace IntFreeSpace ExtAllSpace "
     "ExtFreeSpace RunTime"},
    {"location-position", "GGAPositonLat GGAPositonLon GGAPositonElevation WGS-84"},
    {"location-RTK", "fix_status DiffAge RMS RMS 0 0 0 NONE NONE"},
    {"location-sat-track", "$location-sat-track"},
    {"location-sat-use", "$location-sat-use"},
    {"time", "GpsWeek GpsSec UTC"},
    {"XDOP", "Pdop Hdop Vdop Tdop"},
    {"speed", "EastSpeed NorthSpeed HighSpeed"},
    {"Precision", "Hprecision Eprecision Sprecision Tprecision Cprecision Mprecision Available"},
    {"Device", "Product Product_Branch BeiDouOnly"},
    {"ether", Ether},
    {"Set-NTRIP-server_TAVRENIK", OldServer},
    {"Get-NTRIP-server_TAVRENIK", "NtripServerState " + OldServer},
    {"Set-NTRIP-client_TAVRENIK", OldClient},
    {"Get-NTRIP-client_TAVRENIK", "NtripClientState " + OldClient},
    {"sat-track_TAVRENIK",
     "MoothFunFlag MaskAngle GPSEnable BDSEnable GLOEnable GALEnable" + Repeat("SateFreqTrack", 0, 10)},
    {"bluetooth", ""},
};

// Equal sizes together with every expected key being found leave no room for an extra key in the
// table, so the loop needs to run over Expected only.
TEST(FormHash, HoldsTheFiftyEightFormsWithTheirFieldsInOrder) {
  ASSERT_EQ(Expected.size(), 58u);
  const jnishm sv{webjni::NoSegments{}};
  EXPECT_EQ(sv.FormHash.size(), 58u);
  for (const auto& [key, fields] : Expected) {
    const auto found = sv.FormHash.find(key);
    // Has to stop the test, not merely record a failure, because the next line dereferences the
    // iterator.
    ASSERT_NE(found, sv.FormHash.end()) << key;
    // Compares element by element, so a swapped, missing or repeated name fails. For a form such
    // as wifi-list the expected list is empty, so the split must give no element at all, not one
    // empty element.
    EXPECT_EQ(jnishm::split(found->second, " # "), Words(fields)) << key;
  }
}

// Looks up near misses: other letter case, a trailing blank, a mere beginning of a longer key, and
// the empty key. Each must give an empty string.
TEST(FormHash, KeysMatchWholeAndCaseSensitively) {
  const jnishm sv{webjni::NoSegments{}};
  for (const char* missing : {"tcpparam", "TCPParam ", "sat-track_", "Ether", ""})
    EXPECT_EQ(sv.FieldsOf(missing), "") << '"' << missing << '"';
  // One key is the beginning of the other, so a lookup by prefix could return the wrong entry. The
  // inequality would also fail if both lookups missed, since both would then be empty.
  EXPECT_NE(sv.FieldsOf("sat-track"), sv.FieldsOf("sat-track_TAVRENIK"));
  EXPECT_NE(sv.FieldsOf("Get-ether"), sv.FieldsOf("ether"));
  EXPECT_EQ(sv.FormHash.count("tcpparam"), 0u);  // a miss adds nothing
}

}  // namespace
