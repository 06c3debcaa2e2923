#pragma once
// The settings files that persist the configuration record. After start-up
// the record in the configuration segment is the truth; these passes move it
// to and from the files key by key (every key of ConfigSys.ini begins with
// six underscores). Readers fill the record and apply the values that the
// station sets whatever the file says; writers change only the keys whose
// value differs, so a save of an unchanged record writes nothing.
//
// Paths are the board's paths, formed through Vandra::SysPath at each call.
// Not reentrant: the load, the save and the factory default run one at a
// time (they share the INI library's temporary file and the text buffer tmp).

#include "shm.h"

// System settings: identity, both wired interfaces, IPv6, station mode and
// position, satellites, web and FTP server ports.
constexpr const char* ConfigSys_File = "/brimlab/test/ConfigSys.ini";

// Software version that every load puts into SWVersion.
constexpr const char* Config_SWVersion = "V4.0.2";

// Station identifier loaded when the file has none.
constexpr const char* Config_Default_StationID = "PemuGnss";

// Reads every key of ConfigSys.ini into the record (missing keys take their
// defaults), then sets SWVersion and the replacements for an empty
// StationID and an SbasType of 0.
void config_GetSysConfig(CorsConfigPara* config);

// Writes every key of ConfigSys.ini from the record. Returns 0, or -1 when a
// key could not be written (full disk, read-only folder, a text holding a
// control byte); such a key keeps its old value in the file and a console
// line names the file.
int config_SetSysConfig(const CorsConfigPara* config);
