// ConfigUsr.ini, second half: the board's serial output ports, antenna,
// dial-up, e-mail, Wi-Fi, the cloud-service link, PDXP and FEP.

#include "config_file_usr.h"
#include "config_file_usr_rows.h"

namespace {

// Rows for one serial port, shared by the numbered sections, so offsets count from the start of
// one tag_SerialPortConfig. The kind must match the field's real type, as it decides how many
// bytes are stored: Int32 over a one-byte field would overwrite its neighbours. The last figure of
// a list is its item count: RTCM23DiffInterval has 12 floats under one key. A missing list loads
// as all 1.0, a missing number here as 0. Rangecmpb2Interval travels as an integer, so 2.5 is
// saved as 2.
const ConfigKey kCOMKeys[] = {
    USR_KEY(tag_SerialPortConfig, "Baudrate", Int32, Baudrate, 0),
    USR_KEY(tag_SerialPortConfig, "Verify", UInt8, Verify, 0),
    USR_KEY(tag_SerialPortConfig, "DataStreamTypeGroup", Int32, DataStreamTypeGroup, 0),
    USR_KEY(tag_SerialPortConfig, "Available", UInt8, Available, 0),
    USR_KEY(tag_SerialPortConfig, "DiffType", UInt8, DiffType, 0),
    USR_KEY(tag_SerialPortConfig, "DiffGroup", Int32, DiffGroup, 0),
    USR_FLOATS(tag_SerialPortConfig, "RawDataInterval", RawDataInterval, 2),
    USR_FLOATS(tag_SerialPortConfig, "RTCM23DiffInterval", RTCM23DiffInterval, 12),
    USR_FLOATS(tag_SerialPortConfig, "RTCM30DiffInterval", RTCM30DiffInterval, 12),
    USR_FLOATS(tag_SerialPortConfig, "RTCM32DiffInterval", RTCM32DiffInterval, 12),
    USR_FLOATS(tag_SerialPortConfig, "CMRDiffInterval", CMRDiffInterval, 2),
    USR_KEY(tag_SerialPortConfig, "NemaGroup", Int32, NemaGroup, 0),
    USR_FLOATS(tag_SerialPortConfig, "NemaInterval", NemaInterval, 9),
    USR_KEY(tag_SerialPortConfig, "EphGroup", Int32, EphGroup, 0),
    USR_FLOATS(tag_SerialPortConfig, "EphInterval", EphInterval, 3),
    USR_KEY(tag_SerialPortConfig, "AgnssGroup", Int32, AgnssGroup, 0),
    USR_FLOATS(tag_SerialPortConfig, "AgnssDataInterval", AgnssDataInterval, 3),
    USR_KEY(tag_SerialPortConfig, "Rangecmpb2Interval", FloatInt, Rangecmpb2Interval, 0),
    USR_KEY(tag_SerialPortConfig, "RawGroup", Int32, RawGroup, 0),
    USR_KEY(tag_SerialPortConfig, "InterfaceMode", Int32, InterfaceMode, 0),
};

// The quoted names are what the settings file holds. Changing one makes the next load miss the
// saved value and take the row's default, here 0 or an empty text. High is written with six
// decimals: 0.0654 becomes 0.065400.
const ConfigKey kAntKeys[] = {
    USR_TEXT(AntennaConfig, "RinexName", RinexName, nullptr),
    USR_TEXT(AntennaConfig, "CurAntType", CurAntType, nullptr),
    USR_KEY(AntennaConfig, "High", Float, High, 0),
    USR_KEY(AntennaConfig, "MeasurementType", UInt8, MeasurementType, 0),
};

// Two of the dial-up keys hold fields outside the PPPDial block.
const ConfigKey kPPPKeys[] = {
    USR_KEY(CorsConfigPara, "Enable", UInt8, PPPDial.Enable, 0),
    USR_KEY(CorsConfigPara, "OperatorLable", UInt8, PPPDial.OperatorLable, 0),
    USR_TEXT(CorsConfigPara, "APN", PPPDial.APN, nullptr),
    USR_TEXT(CorsConfigPara, "UserName", PPPDial.UserName, nullptr),
    USR_TEXT(CorsConfigPara, "PassWord", PPPDial.PassWord, nullptr),
    USR_KEY(CorsConfigPara, "AutoReboot", UInt8, PPPDial.AutoReboot, 0),
    USR_KEY(CorsConfigPara, "PppNetEnable", UInt8, PppNetEnable, 0),
    USR_KEY(CorsConfigPara, "PppNetIpAddr", IPv4, PppNetIpAddr, 0),
};

// A file without these keys loads Enable and ServerPort as 0 and the texts as empty.
const ConfigKey kEmailKeys[] = {
    USR_KEY(MailServiceConfig, "Enable", UInt8, Enable, 0),
    USR_TEXT(MailServiceConfig, "MailServerAddress", MailServerAddress, nullptr),
    USR_KEY(MailServiceConfig, "ServerPort", Int32, ServerPort, 0),
    USR_TEXT(MailServiceConfig, "MailFrom", MailFrom, nullptr),
    USR_TEXT(MailServiceConfig, "MailPwd", MailPwd, nullptr),
    USR_TEXT(MailServiceConfig, "Mail2Usr1", Mail2Usr1, nullptr),
    USR_TEXT(MailServiceConfig, "Mail2Usr2", Mail2Usr2, nullptr),
    USR_TEXT(MailServiceConfig, "Mail2Usr3", Mail2Usr3, nullptr),
    USR_KEY(MailServiceConfig, "MailContent", Int32, MailContent, 0),
};

// The 0 in the MACAddr and ipAddr rows has no effect: the address kinds do not use the missing
// value, and an absent address leaves the record's items as they were. A missing workMode, in
// contrast, is set to 0.
const ConfigKey kWifiKeys[] = {
    USR_KEY(WifiCfg, "workMode", UInt8, workMode, 0),
    USR_KEY(WifiCfg, "MACAddr", MAC, MACAddr, 0),
    USR_TEXT(WifiCfg, "localSSID", localSSID, nullptr),
    USR_KEY(WifiCfg, "ipAddr", IPv4, ipAddr, 0),
    USR_TEXT(WifiCfg, "passWord", passWord, nullptr),
};

// Missing server keys load the named defaults, while a missing enable loads 0. Here enable is a
// four-byte Int32, unlike the one-byte UInt8 enable flags of the other tables.
const ConfigKey kHalvacoreKeys[] = {
    USR_KEY(HalvacoreCfgInfo, "enable", Int32, enable, 0),
    USR_TEXT(HalvacoreCfgInfo, "ServerIP", ServerIP, Config_Default_HalvacoreServer),
    USR_KEY(HalvacoreCfgInfo, "ServerPort", Int32, ServerPort, Config_Default_HalvacorePort),
};

// The three DoubleFloat intervals accept fractions, whereas timeInterval and meteoInterval are
// whole numbers. An interval of 0.1 is written as 0.100000 and read back through float, so the
// double then holds about 0.1000000015; compare such values with a tolerance.
const ConfigKey kPDXPKeys[] = {
    USR_KEY(PDXPCfgInfo, "ClientEnable", UInt8, ClientEnable, 0),
    USR_KEY(PDXPCfgInfo, "LocalPort", Int32, LocalPort, 0),
    USR_TEXT(PDXPCfgInfo, "ServerAddr", ServerAddr, "0.0.0.0"),
    USR_KEY(PDXPCfgInfo, "ServerPort", Int32, ServerPort, 0),
    USR_KEY(PDXPCfgInfo, "GroupBroad", UInt8, GroupBroad, 0),
    USR_TEXT(PDXPCfgInfo, "VER", VER, "0"),
    USR_TEXT(PDXPCfgInfo, "MID", MID, "0"),
    USR_TEXT(PDXPCfgInfo, "SID", SID, "0"),
    USR_TEXT(PDXPCfgInfo, "DID", DID, "0"),
    USR_TEXT(PDXPCfgInfo, "FLAG", FLAG, "0"),
    USR_KEY(PDXPCfgInfo, "timeInterval", Int32, timeInterval, 0),
    USR_KEY(PDXPCfgInfo, "rangeInterval", DoubleFloat, rangeInterval, 0),
    USR_KEY(PDXPCfgInfo, "ephemInterval", DoubleFloat, ephemInterval, 0),
    USR_KEY(PDXPCfgInfo, "xyzInterval", DoubleFloat, xyzInterval, 0),
    USR_KEY(PDXPCfgInfo, "meteoInterval", Int32, meteoInterval, 0),
};

const ConfigKey kFEPKeys[] = {
    USR_KEY(FEPCfgInfo, "ClientEnable", UInt8, ClientEnable, 0),
    USR_KEY(FEPCfgInfo, "LocalPort", Int32, LocalPort, 0),
    USR_KEY(FEPCfgInfo, "ClientEnable1", UInt8, ClientEnable1, 0),
    USR_TEXT(FEPCfgInfo, "ServerAddr1", ServerAddr1, "0.0.0.0"),
    USR_KEY(FEPCfgInfo, "ServerPort1", Int32, ServerPort1, 0),
    USR_KEY(FEPCfgInfo, "ClientEnable2", UInt8, ClientEnable2, 0),
    USR_TEXT(FEPCfgInfo, "ServerAddr2", ServerAddr2, "0"),
    USR_KEY(FEPCfgInfo, "ServerPort2", Int32, ServerPort2, 0),
    USR_KEY(FEPCfgInfo, "ClientEnable3", UInt8, ClientEnable3, 0),
    USR_TEXT(FEPCfgInfo, "ServerAddr3", ServerAddr3, "0"),
    USR_KEY(FEPCfgInfo, "ServerPort3", Int32, ServerPort3, 0),
    USR_KEY(FEPCfgInfo, "ClientEnable4", UInt8, ClientEnable4, 0),
    USR_TEXT(FEPCfgInfo, "ServerAddr4", ServerAddr4, "0"),
    USR_KEY(FEPCfgInfo, "ServerPort4", Int32, ServerPort4, 0),
    USR_KEY(FEPCfgInfo, "SendMode", UInt8, SendMode, 0),
    USR_TEXT(FEPCfgInfo, "StartTime", StartTime, "0"),
    USR_TEXT(FEPCfgInfo, "EndTime", EndTime, "0"),
};

}  // namespace

void config_GetCOMConfig(CorsConfigPara* config) {
  // Takes the whole COM array, not one port; each element is read with the same rows.
  ConfigUsr_ReadNumbered(kCOMKeys, config->COM, "COM_Transport", ConfigUsr_AsRead());
}

int config_SetCOMConfig(const CorsConfigPara* config) {
  return ConfigUsr_WriteNumbered("config_SetCOMConfig", kCOMKeys, config->COM, "COM_Transport");
}

void config_GetAntConfig(CorsConfigPara* config) { ConfigUsr_Read(kAntKeys, config->Antenna, "Antenna"); }

// The section text must equal the one in config_GetAntConfig, or a save would go where the next
// load does not look. The same holds for the other pairs below.
int config_SetAntConfig(const CorsConfigPara* config) {
  return ConfigUsr_Write("config_SetAntConfig", kAntKeys, config->Antenna, "Antenna");
}

// The base is the whole record, because the rows' offsets count from CorsConfigPara; passing
// config->PPPDial would put every field in the wrong place.
void config_GetPPPConfig(CorsConfigPara* config) { ConfigUsr_Read(kPPPKeys, *config, "PPPDial_Config"); }

int config_SetPPPConfig(const CorsConfigPara* config) {
  return ConfigUsr_Write("config_SetPPPConfig", kPPPKeys, *config, "PPPDial_Config");
}

void config_GetEmailConfig(CorsConfigPara* config) { ConfigUsr_Read(kEmailKeys, config->Mail, "Email_Config"); }

int config_SetEmailConfig(const CorsConfigPara* config) {
  return ConfigUsr_Write("config_SetEmailConfig", kEmailKeys, config->Mail, "Email_Config");
}

void config_GetWifiConfig(CorsConfigPara* config) { ConfigUsr_Read(kWifiKeys, config->Wifi, "Wifi_Config"); }

int config_SetWifiConfig(const CorsConfigPara* config) {
  return ConfigUsr_Write("config_SetWifiConfig", kWifiKeys, config->Wifi, "Wifi_Config");
}

void config_GetHalvacoreCfgInfo(CorsConfigPara* config) {
  ConfigUsr_Read(kHalvacoreKeys, config->Halvacore, "HALVACORE");
}

int config_SetHalvacoreCfgInfo(const CorsConfigPara* config) {
  return ConfigUsr_Write("config_SetHalvacoreCfgInfo", kHalvacoreKeys, config->Halvacore, "HALVACORE");
}

// PDXP is an array like COM and goes through the numbered pass.
void config_GetPDXPCfgInfo(CorsConfigPara* config) {
  ConfigUsr_ReadNumbered(kPDXPKeys, config->PDXP, "PDXP", ConfigUsr_AsRead());
}

int config_SetPDXPCfgInfo(const CorsConfigPara* config) {
  return ConfigUsr_WriteNumbered("config_SetPDXPCfgInfo", kPDXPKeys, config->PDXP, "PDXP");
}

// FEP is a single block, so it takes the plain pass despite its four servers.
void config_GetFEPCfgInfo(CorsConfigPara* config) { ConfigUsr_Read(kFEPKeys, config->FEP, "FEP"); }

int config_SetFEPCfgInfo(const CorsConfigPara* config) {
  return ConfigUsr_Write("config_SetFEPCfgInfo", kFEPKeys, config->FEP, "FEP");
}
