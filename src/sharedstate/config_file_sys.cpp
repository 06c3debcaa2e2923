/*
 * Loads and saves the system half of the configuration record through one key table that both
 * directions share, so a key has a single name, kind and place in the record. A row ties a section
 * and key to a byte offset and size in CorsConfigPara, plus the default for a missing key. The
 * load runs the table first and then corrects three fields in the record, so those corrections win
 * over what the file says. The save runs the same table and reduces the number of failed keys to 0
 * or -1.
 */
#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>

#include "Vandra_Sysroot.h"
#include "config_file.h"
#include "config_file_keys.h"

namespace {

// Yields two initialisers, offset and size, from one field name, so they cannot describe different
// fields. declval names the member without needing an object, which works because sizeof does not
// evaluate it; nested names such as LocalNet6.MaskLen work in both halves.
#define SYS_FIELD(field) offsetof(CorsConfigPara, field), sizeof(std::declval<CorsConfigPara&>().field)
// Joins the prefix and the key as adjacent literals, so key must be a string literal: "MTU"
// becomes "______MTU". The last flag is fixed at false, which is why the SWVersion row, needing
// true, is written out in full.
#define SYS_KEY(section, key, kind, field, missing) \
  { section, "______" key, ConfigKeyKind::kind, SYS_FIELD(field), missing, false }

// In the order in which the keys are read and written; a file written from
// nothing therefore holds its sections in the order of their first key.
const ConfigKey kSysKeys[] = {
    SYS_KEY("SystemInfo", "SerialNum", Text, SerialNum, 0),
    {"SystemInfo", "______SWVersion", ConfigKeyKind::Text, SYS_FIELD(SWVersion), 0, true},
    SYS_KEY("SystemInfo", "HWVersion", Text, HWVersion, 0),
    SYS_KEY("SystemInfo", "SWDate", Text, SWDate, 0),
    SYS_KEY("NetConfig", "MACAddr", MAC, MACAddr, 0),
    SYS_KEY("NetConfig", "IPAddr", IPv4, IPAddr, 0),
    SYS_KEY("NetConfig", "SubNetMask", IPv4, SubNetMask, 0),
    SYS_KEY("NetConfig", "GateWay", IPv4, GateWay, 0),
    SYS_KEY("NetConfig", "DnsServer1", IPv4, DnsServer1, 0),
    SYS_KEY("NetConfig", "DnsServer2", IPv4, DnsServer2, 0),
    SYS_KEY("NetConfig", "MTU", Int32, MTU, 1500),
    SYS_KEY("NetConfigEth1", "IPAddr", IPv4, Eth1IPAddr, 0),
    SYS_KEY("NetConfigEth1", "SubNetMask", IPv4, Eth1SubNetMask, 0),
    SYS_KEY("NetConfigEth1", "GateWay", IPv4, Eth1GateWay, 0),
    SYS_KEY("NetConfigEth1", "DnsServer1", IPv4, Eth1DnsServer1, 0),
    SYS_KEY("NetConfigEth1", "DnsServer2", IPv4, Eth1DnsServer2, 0),
    SYS_KEY("NetConfigEth1", "AutoGetIP", UInt8, Eth1AutoGetIP, 0),
    SYS_KEY("SystemInfo", "DeviceName", Text, DeviceName, 0),
    SYS_KEY("IPv6Config", "IPV6Addr", IPv6, LocalNet6.IPV6Addr, 0),
    SYS_KEY("IPv6Config", "MaskLen", UInt8, LocalNet6.MaskLen, 0),
    SYS_KEY("IPv6Config", "GateWay", IPv6, LocalNet6.GateWay, 0),
    SYS_KEY("IPv6Config", "DnsServer1", IPv6, LocalNet6.DnsServer1, 0),
    SYS_KEY("IPv6Config", "DnsServer2", IPv6, LocalNet6.DnsServer2, 0),
    SYS_KEY("IPv6Config", "DeviceName", Text, LocalNet6.DeviceName, 0),
    SYS_KEY("NetConfig", "AutoGetIP", UInt8, AutoGetIP, 0),
    SYS_KEY("IPv6Config", "AutoGetIPV6", UInt8, AutoGetIPV6, 0),
    SYS_KEY("Station", "StationMode", Int32, StationMode, 1),
    SYS_KEY("Station", "StationID", Text, StationID, 0),
    SYS_KEY("Station", "WorkMode", Int32, WorkMode, 1),
    SYS_KEY("StationPosition", "Longitude", Double, StationPosition.Longitude, 0),
    SYS_KEY("StationPosition", "LonDirection", UInt8, StationPosition.LonDirection, 0),
    SYS_KEY("StationPosition", "Latitude", Double, StationPosition.Latitude, 0),
    SYS_KEY("StationPosition", "LatDirection", UInt8, StationPosition.LatDirection, 0),
    SYS_KEY("StationPosition", "Elevation", Double, StationPosition.Elevation, 0),
    SYS_KEY("StationPosition", "Available", UInt8, StationPosition.Available, 0),
    SYS_KEY("Station", "PPSEnable", UInt8, PPSEnable, 0),
    SYS_KEY("Station", "EventEnable", UInt8, EventEnable, 0),
    SYS_KEY("Station", "ExtClkEnable", UInt8, ExtClkEnable, 0),
    SYS_KEY("Station", "PDOPLimit", Float, PDOPLimit, 0),
    SYS_KEY("satellite", "MaskAngle", Int32, MaskAngle, 5),
    SYS_KEY("satellite", "MoothFunFlag", FloatByte, MoothFunFlag, 0),
    SYS_KEY("satellite", "SateFreqTrack", Int32, SateFreqTrack, 0),
    SYS_KEY("NetConfig", "HttpPort", Int32, HttpPort, 0),
    SYS_KEY("NetConfig", "FtpPort", Int32, FtpPort, 0),
    SYS_KEY("NetConfig", "FtpLoginMode", Int32, FtpLoginMode, 0),
    SYS_KEY("Other", "UserLogGroup", Int32, UserLogGroup, 0),
    SYS_KEY("Other", "satCtrlEnable", UInt8, satCtrlEnable, 31),
    SYS_KEY("Other", "SbasType", UInt8, SbasType, 1),
};

#undef SYS_KEY
#undef SYS_FIELD

// Taken from the table itself, so a new row reaches both load and save without another edit.
constexpr std::size_t kSysKeyCount = sizeof kSysKeys / sizeof kSysKeys[0];

}  // namespace

void config_GetSysConfig(CorsConfigPara* config) {
  const std::string path = Vandra::SysPath(ConfigSys_File);
  config_ReadKeys(kSysKeys, kSysKeyCount, config, path.c_str());
  // Must follow the read: the version built into the program replaces whatever the file held.
  ShmSetText(config->SWVersion, Config_SWVersion);
  // Covers a key that is present but empty as well as one that is missing, since the table's
  // default for text gives no station ID.
  if (config->StationID[0] == '\0') ShmSetText(config->StationID, Config_Default_StationID);
  // The table already gives 1 for a missing key; this also turns a stored 0 into 1. Other values
  // stay as read.
  if (config->SbasType == 0) config->SbasType = 1;
}

int config_SetSysConfig(const CorsConfigPara* config) {
  const std::string path = Vandra::SysPath(ConfigSys_File);
  const int failed = config_WriteKeys(kSysKeys, kSysKeyCount, config, path.c_str());
  // The count goes to the console only; callers see just success or failure.
  if (failed == 0) return 0;
  std::printf("config_SetSysConfig: %d keys not written to %s\n", failed, path.c_str());
  return -1;
}
