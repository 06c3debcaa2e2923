// ConfigUsr.ini, first half: recording channels, TCP/UDP data channels,
// NTRIP uploads, the NTRIP client and the two casters.

#include <cstdio>
#include <string>

#include "Vandra_Sysroot.h"
#include "config_file_usr.h"
#include "config_file_usr_rows.h"

namespace {

// The channel's index has no row because the load derives it from the section number. Iono150 is
// stored as three separate keys whose last digit counts from 1, so "sampleIntl.Iono1501" is item 0
// and "sampleIntl.Iono1503" is item 2. The number in a USR_FLOATS row is how many items are
// stored, and a count larger than the field stops the build.
const ConfigKey kRecKeys[] = {
    USR_KEY(RecUsrConfig, "Available", UInt8, Available, 0),
    USR_KEY(RecUsrConfig, "RecDevice", UInt8, RecDevice, 0),
    USR_KEY(RecUsrConfig, "FileType", UInt8, FileType, 1),
    USR_TEXT(RecUsrConfig, "RecName", RecName, nullptr),
    USR_KEY(RecUsrConfig, "childType", UInt8, childType, 0),
    USR_KEY(RecUsrConfig, "FileRecInterval", Float, FileRecInterval, 24),
    USR_FLOATS(RecUsrConfig, "sampleIntl.rtcm", sampleIntl.rtcm, 4),
    USR_FLOATS(RecUsrConfig, "sampleIntl.rawData", sampleIntl.rawData, 2),
    USR_FLOATS(RecUsrConfig, "sampleIntl.nmea", sampleIntl.nmea, 8),
    USR_KEY(RecUsrConfig, "RecMaxSpace", Float, RecMaxSpace, 1000),
    USR_KEY(RecUsrConfig, "RecFreeSpace", Float, RecFreeSpace, 0),
    USR_KEY(RecUsrConfig, "RecCircular", UInt8, RecCircular, 1),
    USR_TEXT(RecUsrConfig, "rinexInfo.AgencyName", rinexInfo.AgencyName, nullptr),
    USR_KEY(RecUsrConfig, "rinexInfo.compress", UInt8, rinexInfo.compress, 0),
    USR_TEXT(RecUsrConfig, "rinexInfo.ObserverName", rinexInfo.ObserverName, nullptr),
    USR_KEY(RecUsrConfig, "RecPushConfig.Enable", UInt8, RecPushConfig.Enable, 0),
    USR_TEXT(RecUsrConfig, "RecPushConfig.FtpServerAddr", RecPushConfig.FtpServerAddr, nullptr),
    USR_KEY(RecUsrConfig, "RecPushConfig.FtpServerPort", Int32, RecPushConfig.FtpServerPort, 0),
    USR_TEXT(RecUsrConfig, "RecPushConfig.PassWord", RecPushConfig.PassWord, nullptr),
    USR_TEXT(RecUsrConfig, "RecPushConfig.RemotePath", RecPushConfig.RemotePath, nullptr),
    USR_TEXT(RecUsrConfig, "RecPushConfig.UsrName", RecPushConfig.UsrName, nullptr),
    USR_KEY(RecUsrConfig, "schedule.duration_s", Int32, schedule.duration_s, 0),
    USR_KEY(RecUsrConfig, "schedule.File_Interval", Int32, schedule.File_Interval, 0),
    USR_KEY(RecUsrConfig, "schedule.scheduleType", Int32, schedule.scheduleType, 0),
    USR_KEY(RecUsrConfig, "schedule.startTime", Int32, schedule.startTime, 0),
    USR_KEY(RecUsrConfig, "schedule.startTime_in_day_s", Int32, schedule.startTime_in_day_s, 0),
    USR_KEY(RecUsrConfig, "sampleIntl.PWV", FloatInt, sampleIntl.PWV, 0),
    USR_KEY(RecUsrConfig, "sampleIntl.Iono1501", Float, sampleIntl.Iono150[0], 0),
    USR_KEY(RecUsrConfig, "sampleIntl.Iono1502", Float, sampleIntl.Iono150[1], 0),
    USR_KEY(RecUsrConfig, "sampleIntl.Iono1503", Float, sampleIntl.Iono150[2], 0),
};

// Transfer settings, shared by a data channel (tcpTransCfg, which also
// carries timingInterval and Iono) and an upload (transCfg); the two differ
// in the defaults of dataType and rtcmVersion.
#define TRANS_HEAD(type, member, prefix, data_type)                                 \
  USR_KEY(type, prefix "dataType", UInt8, member.dataType, data_type),              \
      USR_KEY(type, prefix "diffType", UInt8, member.diffType, 0),                  \
      USR_KEY(type, prefix "rtcmType", UInt8, member.rtcmType, 4),                  \
      USR_FLOATS(type, prefix "rtcmMSM4", member.rtcmMSM4, 5),                      \
      USR_FLOATS(type, prefix "rtcmMSM5", member.rtcmMSM5, 5),                      \
      USR_FLOATS(type, prefix "rtcmMSM6", member.rtcmMSM6, 5),                      \
      USR_FLOATS(type, prefix "rtcmMSM7", member.rtcmMSM7, 5),                      \
      USR_FLOATS(type, prefix "rtcmEph", member.rtcmEph, 6),                        \
      USR_FLOATS(type, prefix "rtcmLoc", member.rtcmLoc, 5),                        \
      USR_FLOATS(type, prefix "rtcm2X", member.rtcm2X, 10),                         \
      USR_FLOATS(type, prefix "rawInterval", member.rawInterval, 5),                \
      USR_FLOATS(type, prefix "nmeaInterval", member.nmeaInterval, 8)
// Kept apart from TRANS_HEAD so that a data channel can place timingInterval between the two parts
// while an upload joins them directly. The prefix has to be a string literal, as it is pasted
// between the dots and the name: "tcpTransCfg." and "rtcmCMR" give "......tcpTransCfg.rtcmCMR".
#define TRANS_TAIL(type, member, prefix, rtcm_version)                              \
  USR_KEY(type, prefix "rtcmVersion", UInt8, member.rtcmVersion, rtcm_version),     \
      USR_FLOATS(type, prefix "rtcm30Loc", member.rtcm30Loc, 5),                    \
      USR_FLOATS(type, prefix "rtcm30EPH", member.rtcm30EPH, 3),                    \
      USR_FLOATS(type, prefix "rtcm30MSM", member.rtcm30MSM, 3),                    \
      USR_FLOATS(type, prefix "rtcmCMR", member.rtcmCMR, 2),                        \
      USR_FLOATS(type, prefix "rtcmCMRP", member.rtcmCMRP, 2)

// As with recording channels, index has no row and is set after the read. timingInterval stores
// one item but keeps the array form, because the field is described by an item count like its
// neighbours. Both transfer defaults passed here are 0, so a missing rtcmVersion stays 0 on a data
// channel.
const ConfigKey kEthKeys[] = {
    USR_KEY(EthUsr, "Available", UInt8, Available, 0),
    USR_KEY(EthUsr, "WorkMode", Int32, WorkMode, 0),
    USR_KEY(EthUsr, "ServerPort", Int32, ServerPort, 0),
    USR_TEXT(EthUsr, "ServerAddr", ServerAddr, nullptr),
    USR_KEY(EthUsr, "LocalPort", Int32, LocalPort, 0),
    TRANS_HEAD(EthUsr, tcpTransCfg, "tcpTransCfg.", 0),
    USR_FLOATS(EthUsr, "tcpTransCfg.timingInterval", tcpTransCfg.timingInterval, 1),
    TRANS_TAIL(EthUsr, tcpTransCfg, "tcpTransCfg.", 0),
    USR_FLOATS(EthUsr, "tcpTransCfg.Iono", tcpTransCfg.Iono, 4),
};

// Here index is an ordinary key, so it is loaded and saved like the rest and is 0 when the file
// lacks it. A missing dataType loads as 1 and a missing rtcmVersion as 2, unlike the data
// channels.
const ConfigKey kNtripServerKeys[] = {
    USR_KEY(NtripServerUsr, "index", UInt8, index, 0),
    USR_KEY(NtripServerUsr, "ServerEnable", UInt8, ServerEnable, 0),
    USR_KEY(NtripServerUsr, "NtripVersion", UInt8, NtripVersion, 0),
    USR_KEY(NtripServerUsr, "EagleMode", UInt8, EagleMode, 0),
    USR_TEXT(NtripServerUsr, "CasterAddr", CasterAddr, nullptr),
    USR_KEY(NtripServerUsr, "CasterPort", Int32, CasterPort, 0),
    USR_TEXT(NtripServerUsr, "UserName", UserName, nullptr),
    USR_TEXT(NtripServerUsr, "UserPwd", UserPwd, nullptr),
    USR_TEXT(NtripServerUsr, "MountPoint", MountPoint, nullptr),
    TRANS_HEAD(NtripServerUsr, transCfg, "transCfg.", 1),
    TRANS_TAIL(NtripServerUsr, transCfg, "transCfg.", 2),
};

#undef TRANS_HEAD
#undef TRANS_TAIL

// The client's port is stored under ServerPort, whereas uploads and casters use CasterPort. The
// strings are what existing files contain, so renaming one would make its stored value count as
// missing.
const ConfigKey kNtripClientKeys[] = {
    USR_KEY(NtripClientUsr, "ClientEnable", UInt8, ClientEnable, 0),
    USR_KEY(NtripClientUsr, "ClientVersion", UInt8, ClientVersion, 0),
    USR_TEXT(NtripClientUsr, "CasterAddr", CasterAddr, nullptr),
    USR_KEY(NtripClientUsr, "ServerPort", Int32, ServerPort, 0),
    USR_TEXT(NtripClientUsr, "UserName", UserName, nullptr),
    USR_TEXT(NtripClientUsr, "UserPwd", UserPwd, nullptr),
    USR_TEXT(NtripClientUsr, "MountPoint", MountPoint, nullptr),
};

// One table serves both casters; port, user name and password are still separate for each, because
// the section name is chosen by the pass.
const ConfigKey kNtripCasterKeys[] = {
    USR_KEY(NtripCasterUsr, "ClientEnable", UInt8, ClientEnable, 0),
    USR_KEY(NtripCasterUsr, "CasterPort", Int32, CasterPort, 0),
    USR_TEXT(NtripCasterUsr, "UserName", UserName, nullptr),
    USR_TEXT(NtripCasterUsr, "UserPwd", UserPwd, nullptr),
};

// Whether read or defaulted, an RTCM type below 4 loads as 4, and an
// upload's RTCM version below 2 as 2.
void RaiseTransfer(TransCfg& t, bool upload) {
  // A missing key already defaults to 4, so this line acts on stored values: 2 becomes 4, while 5
  // stays 5.
  if (t.rtcmType < 4) t.rtcmType = 4;
  // Data channels skip this and keep versions 0 and 1. The raised value lives in the record, so
  // the next save finds it different from the file and writes it back: a stored 1 becomes 2 on
  // disk.
  if (upload && t.rtcmVersion < 2) t.rtcmVersion = 2;
}

}  // namespace

// Returns a fresh string by value. A caller that needs the pointer beyond one expression must keep
// the string, as the numbered passes do with their local path.
std::string ConfigUsr_Path() { return Vandra::SysPath(ConfigUsr_File); }

// Numbers start at 1 while array positions start at 0, so the callers add one: item 2 of the
// recording array gives "Record-3".
std::string ConfigUsr_Section(const char* name, int n) {
  char section[64];
  // The longest section built in these passes, "NtripServer_Transport-5", takes 23 characters; a
  // name too long for the buffer would be cut, not written past its end.
  std::snprintf(section, sizeof section, "%s-%d", name, n);
  return section;
}

// For numbered blocks, failed is the sum over the whole array: one key lost in Record-2 and two in
// Record-4 are reported as 3. The sections after a failing one have been tried by then.
int ConfigUsr_Written(const char* pass, int failed) {
  if (failed == 0) return 0;
  std::printf("%s: %d keys not written to %s\n", pass, failed, ConfigUsr_Path().c_str());
  return -1;
}

void config_GetRecConfig(CorsConfigPara* config) {
  // The number of sections comes from the size of the RecUsr array, so enlarging the array adds
  // sections to both load and save. Setting index after the read guarantees that it matches the
  // block's position plus one.
  ConfigUsr_ReadNumbered(kRecKeys, config->RecUsr, "Record",
                         [](RecUsrConfig& rec, int n) { rec.index = static_cast<uint8_t>(n); });
}

int config_SetRecConfig(const CorsConfigPara* config) {
  // index is not written; a block's position in the array alone decides its section.
  return ConfigUsr_WriteNumbered("config_SetRecConfig", kRecKeys, config->RecUsr, "Record");
}

void config_GetEthConfig(CorsConfigPara* config) {
  ConfigUsr_ReadNumbered(kEthKeys, config->EthUsr, "TCP_Transport", [](EthUsr& eth, int n) {
    eth.index = static_cast<uint8_t>(n);
    // Runs after the read so that it sees file values and defaults alike. Passing false leaves
    // rtcmVersion untouched, which keeps the data channel default of 0.
    RaiseTransfer(eth.tcpTransCfg, false);
  });
}

int config_SetEthConfig(const CorsConfigPara* config) {
  return ConfigUsr_WriteNumbered("config_SetEthConfig", kEthKeys, config->EthUsr, "TCP_Transport");
}

void config_GetNtripServerConfig(CorsConfigPara* config) {
  ConfigUsr_ReadNumbered(kNtripServerKeys, config->NtripServerUsr, "NtripServer_Transport",
                         [](NtripServerUsr& up, int) { RaiseTransfer(up.transCfg, true); });
}

int config_SetNtripServerConfig(const CorsConfigPara* config) {
  return ConfigUsr_WriteNumbered("config_SetNtripServerConfig", kNtripServerKeys, config->NtripServerUsr,
                                 "NtripServer_Transport");
}

void config_GetNtripClientConfig(CorsConfigPara* config) {
  // A single block in an unnumbered section, with no step after the read: the record holds just
  // what the file or the defaults gave.
  ConfigUsr_Read(kNtripClientKeys, config->NtripClientUsr, "NtripClient_Transport");
}

int config_SetNtripClientConfig(const CorsConfigPara* config) {
  return ConfigUsr_Write("config_SetNtripClientConfig", kNtripClientKeys, config->NtripClientUsr,
                         "NtripClient_Transport");
}

void config_GetNtripCasterConfig(CorsConfigPara* config) {
  // The numbered read needs a callable to run after each block; this one does nothing, so casters
  // keep the values as read.
  ConfigUsr_ReadNumbered(kNtripCasterKeys, config->NtripCasterUsr, "NtripCaster_Transport", ConfigUsr_AsRead());
}

int config_SetNtripCasterConfig(const CorsConfigPara* config) {
  return ConfigUsr_WriteNumbered("config_SetNtripCasterConfig", kNtripCasterKeys, config->NtripCasterUsr,
                                 "NtripCaster_Transport");
}
