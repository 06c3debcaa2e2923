#pragma once
// ConfigUsr.ini: the user half of the configuration record, section by
// section (every key begins with six dots; repeated blocks live in sections
// numbered from 1). Readers fill the record, missing keys taking their
// defaults, and apply the values the station sets whatever the file says;
// writers change only the keys whose value differs, so a save of an
// unchanged record writes nothing.
//
// Called by the whole-record load and save (config_GetAll, config_SetAll),
// in the order declared here, on the configuration segment. Same threading
// rule as the system file: one pass at a time. Each writer returns 0, or -1
// after a console line naming the file when a key could not be written
// (that key keeps its old value in the file).

#include "shm.h"

constexpr const char* ConfigUsr_File = "/brimlab/test/ConfigUsr.ini";

// Server of the cloud-service link when the file names none; a build
// setting (-DSTATION_HALVACORE_SERVER="...").
#ifndef STATION_HALVACORE_SERVER
#define STATION_HALVACORE_SERVER "cloud.halvacore.example"
#endif
constexpr const char* Config_Default_HalvacoreServer = STATION_HALVACORE_SERVER;
constexpr int32_t Config_Default_HalvacorePort = 9036;

// Recording channels, "Record-1" to "Record-5"; each block's index is set to
// its channel number.
void config_GetRecConfig(CorsConfigPara* config);
int config_SetRecConfig(const CorsConfigPara* config);

// TCP/UDP data channels, "TCP_Transport-1" to "-5"; index set to the channel
// number, an rtcmType below 4 loads as 4.
void config_GetEthConfig(CorsConfigPara* config);
int config_SetEthConfig(const CorsConfigPara* config);

// NTRIP uploads, "NtripServer_Transport-1" to "-5"; index read from the file,
// an rtcmType below 4 loads as 4 and an rtcmVersion below 2 as 2.
void config_GetNtripServerConfig(CorsConfigPara* config);
int config_SetNtripServerConfig(const CorsConfigPara* config);

// NTRIP client, "NtripClient_Transport".
void config_GetNtripClientConfig(CorsConfigPara* config);
int config_SetNtripClientConfig(const CorsConfigPara* config);

// Built-in casters, "NtripCaster_Transport-1" and "-2".
void config_GetNtripCasterConfig(CorsConfigPara* config);
int config_SetNtripCasterConfig(const CorsConfigPara* config);

// Serial output ports of the board, "COM_Transport-1" and "-2".
void config_GetCOMConfig(CorsConfigPara* config);
int config_SetCOMConfig(const CorsConfigPara* config);

// Antenna, "Antenna".
void config_GetAntConfig(CorsConfigPara* config);
int config_SetAntConfig(const CorsConfigPara* config);

// Mobile data call, "PPPDial_Config".
void config_GetPPPConfig(CorsConfigPara* config);
int config_SetPPPConfig(const CorsConfigPara* config);

// E-mail alerts, "Email_Config".
void config_GetEmailConfig(CorsConfigPara* config);
int config_SetEmailConfig(const CorsConfigPara* config);

// Wi-Fi access point, "Wifi_Config".
void config_GetWifiConfig(CorsConfigPara* config);
int config_SetWifiConfig(const CorsConfigPara* config);

// Cloud-service link, "HALVACORE".
void config_GetHalvacoreCfgInfo(CorsConfigPara* config);
int config_SetHalvacoreCfgInfo(const CorsConfigPara* config);

// PDXP links, "PDXP-1" to "PDXP-4"; their doubles travel as floats.
void config_GetPDXPCfgInfo(CorsConfigPara* config);
int config_SetPDXPCfgInfo(const CorsConfigPara* config);

// FEP link, "FEP".
void config_GetFEPCfgInfo(CorsConfigPara* config);
int config_SetFEPCfgInfo(const CorsConfigPara* config);
