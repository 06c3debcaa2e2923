// The form table: for every web form the Java application reads or writes,
// the names of its fields in the order of the form's '#'-separated values.
// A few lists are written with a bare '#' between two names; the field-list
// split treats every run of blanks and '#' as one separator, so they read
// like the others.

#include "jnishm.h"

namespace {

// Ties each form key to an ordered list of field names and loads the pairs into FormHash through
// CreatFormHash. The order is the contract with the other side: _Get writes one '#' and one value
// per name, and _Set pairs the n-th name with the n-th value. Inserting, removing or moving a name
// therefore shifts every value behind it. Lists that several forms share are macros, joined to the
// form's own names by literal concatenation, so one edit there changes all the forms that use
// them.
struct FormEntry {
  const char* key;
  const char* fields;
};

// Used in the middle of sat-track, which continues with tracks 11 to 18, and at the end of
// sat-track_TAVRENIK. The text neither starts nor ends with a separator, so whatever is joined to
// it has to bring its own " # "; without one, two names would melt into a single unknown name.
#define SAT_TRACK_0_10 \
  "SateFreqTrack0 # SateFreqTrack1 # SateFreqTrack2 # SateFreqTrack3 # SateFreqTrack4 # SateFreqTrack5 # " \
  "SateFreqTrack6 # SateFreqTrack7 # SateFreqTrack8 # SateFreqTrack9 # SateFreqTrack10"

// Both recordSetting and writeRecord use this list, so their positions are identical. Reci stands
// first because storing an index field chooses the record for the names after it, while _Set
// starts with no record chosen. The four "0" names occupy positions 22 to 25 and keep
// RecIonoScinInterval at position 26; dropping one would move every later value forward.
#define RECORD_FIELDS                                                                                          \
  "Reci # RecAvailable # RecDevice # RecName # RecFileType # RecMsmType # RecFileRecInterval # RecCircular # " \
  "RecRinexCompress # RecRinexObserverName # RecRinexAgencyName # RecMaxSpace # RecRtcmInterval # "            \
  "RecRawInterval # RecNmeaInterval # RecFtpEnable # RecFtpServerAddr # RecFtpServerPort # RecFtpRemotePath # " \
  "RecFtpUsrName # RecFtpPassWord # 0 # 0 # 0 # 0 # RecIonoScinInterval # Rec_scheduleType # Rec_startTime # " \
  "Rec_duration_s # Rec_startTime_in_day_s # RecPWV # Rec1501 # Rec1502 # Rec1503"

// Get-ether appends MTU and the Eth1 names to these fourteen, and ether uses them alone. A name
// added here thus moves MTU from position 15 in Get-ether. Set-ether does not use this macro: it
// has its own list, which starts with IPTypeFlag and has no IPv6 names, so a change here does not
// reach it.
#define ETHER_FIELDS                                                                                            \
  "AutoGetIP # IPAddr # SubNetMask # GateWay # DnsServer1 # DnsServer2 # DeviceName # IPv6AutoGet # IPv6Addr # " \
  "IPv6MaskLen # IPv6GateWay # IPv6DnsServer1 # IPv6DnsServer2 # IPv6DeviceName"

// Get-NTRIP-server adds NtripServerRtcmCMRPInterval behind this list and Set-NTRIP-server does
// not. Because the extra name comes last, the shared names hold the same positions in both forms.
// A new name that only one of them needs belongs behind the macro for the same reason.
#define NTRIP_SERVER_FIELDS                                                                                  \
  "NtripServeri # NtripServerEnable # NtripServerVersion # NtripServerEagleMode # NtripServerCasterAddr # "  \
  "NtripServerCasterPort # NtripServerUserName # NtripServerUserPwd # NtripServerMountPoint # "              \
  "NtripServerDataType # NtripServerRtcmType # NtripServerRtcmLocInterval # NtripServerRtcmEphInterval # "   \
  "NtripServerRtcmMsmInterval # NtripServerRtcmRawInterval # NtripServerRtcmNmeaInterval # "                \
  "NtripServerRtcmType2 # NtripServerRtcm30LocInterval # NtripServerRtcm30EphInterval # "                   \
  "NtripServerRtcm30MsmInterval # NtripServerCmrType # NtripServerRtcmCMRInterval"

// The Get form puts NtripServerState in front, so each shared name sits one position later there
// than in the Set form: NtripServerEnable is first when stored and second when read.
#define TAVRENIK_SERVER_FIELDS                                                                              \
  "NtripServerEnable # NtripServerVersion # NtripServerEagleMode # NtripServerCasterIP # "                 \
  "NtripServerCasterPort # NtripServerUserName # NtripServerUserPwd # NtripServerMountPoint # "             \
  "NtripServerDiffType # NtripServerDiffGroup"

// As with the server list, the Get form places a state name in front. The Set form takes seven
// values and the Get form returns eight, with NtripClientEnable as the second.
#define TAVRENIK_CLIENT_FIELDS                                                                              \
  "NtripClientEnable # NtripClientEagleMode # NtripClientServerIP # NtripClientServerPort # "              \
  "NtripClientUserName # NtripClientUserPwd # NtripClientMountPoint"

// Degrees come before minutes and seconds, the order a DegreePart store needs: degrees replace the
// stored number, while the other two add to it. Storing 30, 15 and 30 builds 3000, then 3015, then
// 3015.5. After these nine names base and StartBase part ways, so position 10 is StationModeFlag
// in one and DiffDataType in the other.
#define STATION_POSITION_FIELDS                                                                           \
  "StationPositonLonD # StationPositonLonM # StationPositonLonS # StationPositonLonDirection # "         \
  "StationPositonLatD # StationPositonLatM # StationPositonLatS # StationPositonLatDirection # "          \
  "StationPositonElevation"

// Each key occurs once. Every name, "0" and those with a '$' included, is looked up by its exact
// spelling and takes up one position. A name may repeat, as RMS does in location-RTK, and is then
// rendered each time. An empty list makes _Get return an empty text and _Set store nothing yet
// report success. Where an interval field takes its slot count from ItemCount, its group field
// must stay ahead of it in the list.
const FormEntry Forms[] = {
    // Data channels, recording and serial ports
    {"TCPParam",
     "Ethi # EthEnable # EthWorkMode # EthLocalPort # EthServerIP # EthServerPort # EthDataStreamType # "
     "EthDiffType # EthMsmType # EthRtcmBaseInterval # EthRtcmEphInterval # EthRtcmMsmInterval # "
     "EthRtcm2Interval # EthRawInterval # EthNmeaInterval # EthRtcm30BaseInterval # EthRtcm30EphInterval # "
     "EthRtcm30MsmInterval # EthIonoScinInterval # EthCMRInterval # EthCMRPInterval # EthTimingInterval # EthIono"},
    {"recordSetting", RECORD_FIELDS},
    {"writeRecord", RECORD_FIELDS},
    {"serial",
     "COMName # COMBaudrate # COMVerify # COMAvailable#COMDataStreamTypeGroup # COMDiffType # COMRawGroup # "
     "COMRawDataInterval # COMDiffGroup # COMDiffInterval # COMNemaGroup # COMNemaInterval # COMEphGroup # "
     "COMEphInterval # COMAgnssGroup # COMAgnssDataInterval # COMRawData2GroupFlag # 0.000000 # COMInterfaceMode"},
    {"ftp-info",
     "Ftpi # FtpEnable # FtpServerIP # FtpServerPort # FtpUsrName # FtpPassWord # FtpRemotePath # FtpRecDevice # "
     "FtpRecID # FtpLocalPath"},
    {"rinex-header", "RinexObserverName # RinexAgencyName"},

    // Network and services
    {"Get-ether",
     ETHER_FIELDS " # MTU # Eth1AutoGetIP # Eth1IPAddr # Eth1SubNetMask # Eth1GateWay # Eth1DnsServer1 # "
                  "Eth1DnsServer2 # Eth1DeviceName"},
    {"Set-ether", "IPTypeFlag # AutoGetIP # IPAddr # SubNetMask # GateWay # DnsServer1 # DnsServer2 # DeviceName # MTU"},
    {"http-port", "HttpPort"},
    {"ftp-port", "FtpPort"},
    {"anoLogin", "anoLogin"},
    {"mail-config", "MailServerAddress # MailServerPort # MailFrom # MailPwd"},
    {"email-alert", "MailEnable # MailContent # Mail2Usr1 # Mail2Usr2 # Mail2Usr3"},
    {"ppp-status", "EC20sqValue # EC20simStatus # EC20dialStatus # EC20IpAddr"},
    {"ppp-config", "PPPEnable # PPPOperatorLable # PPPAPN # PPPUserName # PPPPassWord # PPPAutoReboot"},
    {"mqtt-device-regist", "MQTTopFlag # MQTTserverAddr # MQTTport # MQTTproductID # MQTTauthInfor"},
    {"mqtt-device-publish",
     "MQTTEnable # MQTTserverAddr # MQTTport # MQTTproductID # MQTTdeviceID # MQTTauthInfor # MQTTversion # "
     "MQTTkeepAlive # MQTTcleanSeesion # MQTTwillEnable # MQTTwillTopic # MQTTwillQos # MQTTwillRetain # "
     "MQTTwillContent # MQTTQoS # MQTTretain # MQTTdataStream # MQTTdiffType # MQTTGroup#MQTTinterval"},
    {"MQTT", "MQTTEnable # MQTTHost # MQTTPort # MQTTClientID # MQTTUsername # MQTTPassword"},
    {"wifi-cfg",
     "WifiWorkMode # WifiMac # WifiSsid # WifiApIp # WifiApPassw # WifiStaDhcp # WifiStaSsid # WifiStaPassw # "
     "WifiStaIp # WifiStaMask # WifiStaGW # WifiStaIsVAp # WifiStaVApIP # WifiStaVApPassw"},
    {"wifi-list", ""},
    {"wifi-status", ""},
    {"Halva-core", "HalvacoreEnable # HalvacoreIP # HalvacorePort"},
    {"FTP-Test", "FTPTestFlag # FTPTestHost # FTPTestPort # FTPTestUsername # FTPTestPassword"},
    {"ping", "isUse#ip"},

    // NTRIP
    {"Get-NTRIP-server", NTRIP_SERVER_FIELDS " # NtripServerRtcmCMRPInterval"},
    {"Set-NTRIP-server", NTRIP_SERVER_FIELDS},
    {"Get-NTRIP-client",
     "NtripClientState # NtripClientEnable # NtripClientCasterAddr # NtripClientServerPort # NtripClientUserName # "
     "NtripClientUserPwd # NtripClientMountPoint # NtripClientVersion"},
    {"Set-NTRIP-client",
     "NtripClientEnable # NtripClientCasterAddr # NtripClientServerPort # NtripClientUserName # NtripClientUserPwd # "
     "NtripClientMountPoint # NtripClientVersion"},
    {"Get-NTRIP-caster",
     "NtripCasteri # NtripCasterEnable # NtripCasterEnable # NtripCasterPort # NtripCasterUserName # NtripCasterUserPwd"},
    {"Set-NTRIP-caster", "NtripCasteri # NtripCasterEnable # NtripCasterPort # NtripCasterUserName # NtripCasterUserPwd"},
    {"Get-NTRIPPoint", "$Get-NTRIPPoint"},
    {"Set-NTRIPPoint", "NtripClientCasterAddr # NtripClientServerPort # NtripClientUserName # NtripClientUserPwd"},

    // Station, receiver and status
    {"version", "SWVersion"},
    {"mode", "WorkMode # 0 # PPSEnable # EventEnable # ExtClkEnable"},
    {"general", "SerialNum # 0 # 0 # WorkMode # 0 # PPSEnable # EventEnable # ExtClkEnable"},
    {"sysInfo", "Tesrik # SerialNum # MACAddr # IPAddr # IPv6Addr # HWVersion # SWVersion # web0.9 # 0 # QBoardversion"},
    {"antenna", "null # AntCurType # AntHigh # AntMeasurementType"},
    {"base", STATION_POSITION_FIELDS " # StationModeFlag # DiffDataType # PDOPLimit # StationStateFlag"},
    {"StartBase", STATION_POSITION_FIELDS " # DiffDataType # PDOPLimit # StationMode"},
    {"currentPosi",
     "CurPositonLonD # CurPositonLonM # CurPositonLonS # CurPositonLonDirection # CurPositonLatD # CurPositonLatM # "
     "CurPositonLatS # CurPositonLatDirection # CurPositonElevation"},
    {"sat-track",
     "SbasType # MoothFunFlag # MaskAngle # GPSEnable # BDSEnable # GLOEnable # GALEnable # QZSEnable # SBASEnable # "
     SAT_TRACK_0_10 " # SateFreqTrack11 # SateFreqTrack12 # SateFreqTrack13 # SateFreqTrack14 # SateFreqTrack15 # "
     "SateFreqTrack16 # SateFreqTrack17 # SateFreqTrack18"},
    {"workStatus",
     "WorkMode # 0 # Temperature # PowerSupply # BatteryVoltage # BatteryPower # IntAllSpace # IntFreeSpace # "
     "ExtAllSpace # ExtFreeSpace # RunTime"},
    {"location-position", "GGAPositonLat # GGAPositonLon # GGAPositonElevation # WGS-84"},
    {"location-RTK", "fix_status # DiffAge # RMS # RMS # 0 # 0 # 0 # NONE # NONE"},
    {"location-sat-track", "$location-sat-track"},
    {"location-sat-use", "$location-sat-use"},
    {"time", "GpsWeek # GpsSec # UTC"},
    {"XDOP", "Pdop # Hdop # Vdop # Tdop"},
    {"speed", "EastSpeed # NorthSpeed # HighSpeed"},
    {"Precision", "Hprecision # Eprecision # Sprecision # Tprecision # Cprecision # Mprecision # Available"},
    {"Device", "Product # Product_Branch # BeiDouOnly"},

    // Forms of an older web application, kept in the table
    {"ether", ETHER_FIELDS},
    {"Set-NTRIP-server_TAVRENIK", TAVRENIK_SERVER_FIELDS},
    {"Get-NTRIP-server_TAVRENIK", "NtripServerState # " TAVRENIK_SERVER_FIELDS},
    {"Set-NTRIP-client_TAVRENIK", TAVRENIK_CLIENT_FIELDS},
    {"Get-NTRIP-client_TAVRENIK", "NtripClientState # " TAVRENIK_CLIENT_FIELDS},
    {"sat-track_TAVRENIK", "MoothFunFlag # MaskAngle # GPSEnable # BDSEnable # GLOEnable # GALEnable # " SAT_TRACK_0_10},
    {"bluetooth", ""},
};

}  // namespace

// Has to run before a form key can be found in FormHash. It only adds entries and does not clear
// what the table already holds.
void jnishm::CreatFormHash() {
  // The key and the whole field list go in unsplit; _Get and _Set split the list again on each
  // call, so the spacing used in the table has no effect on the result.
  for (const FormEntry& form : Forms) FormHash.emplace(form.key, form.fields);
}
