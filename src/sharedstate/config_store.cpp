/*
 * Moves the whole configuration record between the shared segment and the settings files by
 * running one section pass after another. Start-up clears the record, lets the read passes fill
 * it, and turns to the older text file when the system file gives no address; the merged record
 * then goes out through the same write passes a later save uses. The factory restore bypasses
 * those passes and writes a short key table plus three fixed numbers.
 */
#include "config_store.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "Vandra_Sysroot.h"
#include "config_file.h"
#include "config_file_keys.h"
#include "config_file_usr.h"
#include "config_file_value.h"
#include "config_old.h"
#include "ini.h"
#include "sharememory.h"

namespace {

// Expands to two initialisers, the field's byte offset and its size, for two neighbouring members
// of a row; declval needs no real record because sizeof does not evaluate its operand.
#define SYS_FIELD(field) offsetof(CorsConfigPara, field), sizeof(std::declval<CorsConfigPara&>().field)

// What a factory restore keeps: the identity and the first interface's
// address, so that the station is still reachable where it was.
const ConfigKey kFactoryKeys[] = {
    {"SystemInfo", "______SerialNum", ConfigKeyKind::Text, SYS_FIELD(SerialNum), 0, false},
    {"SystemInfo", "______HWVersion", ConfigKeyKind::Text, SYS_FIELD(HWVersion), 0, false},
    {"NetConfig", "______MACAddr", ConfigKeyKind::MAC, SYS_FIELD(MACAddr), 0, false},
    {"NetConfig", "______IPAddr", ConfigKeyKind::IPv4, SYS_FIELD(IPAddr), 0, false},
    {"NetConfig", "______SubNetMask", ConfigKeyKind::IPv4, SYS_FIELD(SubNetMask), 0, false},
    {"NetConfig", "______GateWay", ConfigKeyKind::IPv4, SYS_FIELD(GateWay), 0, false},
    {"IPv6Config", "______IPV6Addr", ConfigKeyKind::IPv6, SYS_FIELD(LocalNet6.IPV6Addr), 0, false},
};

#undef SYS_FIELD

// Any stat failure counts as absent, a directory that may not be searched as much as a missing
// file.
bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

void config_GetAll(CorsConfigPara* config) {
  std::printf("config_GetAll start\n");
  config_GetSysConfig(config);
  config_GetRecConfig(config);
  config_GetEthConfig(config);
  config_GetNtripServerConfig(config);
  config_GetNtripClientConfig(config);
  config_GetNtripCasterConfig(config);
  config_GetCOMConfig(config);
  config_GetAntConfig(config);
  config_GetPPPConfig(config);
  config_GetEmailConfig(config);
  config_GetWifiConfig(config);
  config_GetHalvacoreCfgInfo(config);
  config_GetPDXPCfgInfo(config);
  config_GetFEPCfgInfo(config);
  std::printf("config_GetAll end\n");
}

int config_SetAll(const CorsConfigPara* config) {
  std::printf("config_SetAll start\n");
  // Every pass runs even after a failure: the keys that can be saved are.
  int failed = 0;
  // Results are or-ed, so a failure survives later successes: 0 | -1 | 0 stays -1.
  failed |= config_SetSysConfig(config);
  failed |= config_SetRecConfig(config);
  failed |= config_SetEthConfig(config);
  failed |= config_SetNtripServerConfig(config);
  failed |= config_SetNtripClientConfig(config);
  failed |= config_SetNtripCasterConfig(config);
  failed |= config_SetCOMConfig(config);
  failed |= config_SetAntConfig(config);
  failed |= config_SetPPPConfig(config);
  failed |= config_SetEmailConfig(config);
  failed |= config_SetWifiConfig(config);
  failed |= config_SetHalvacoreCfgInfo(config);
  failed |= config_SetPDXPCfgInfo(config);
  failed |= config_SetFEPCfgInfo(config);
  std::printf("config_SetAll end\n");
  return failed != 0 ? -1 : 0;
}

int config_tryRead() {
  char address[20] = {};
  ini_gets("NetConfig", "______IPAddr", "", address, sizeof address, Vandra::SysPath(ConfigSys_File).c_str());
  return address[0] != '\0' ? 1 : 0;
}

int config_Read() {
  if (shared_config == nullptr) return -1;
  std::memset(shared_config, 0, sizeof *shared_config);
  // This must come before the text file is read: fields whose text lines are missing or do not
  // parse keep what these passes put there.
  config_GetAll(shared_config);
  if (!FileExists(Vandra::SysPath(ConfigSys_File)) || config_tryRead() == 0) {
    // An older installation: its text file overrides what it carries, and
    // both settings files are written from the result. Without a text file
    // they are written from the defaults.
    ReadCorsSystemConfigParameter(shared_config);
    config_SetAll(shared_config);
  }
  return 0;
}

int config_Write() {
  if (shared_config == nullptr) return -1;
  return config_SetAll(shared_config) == 0 ? 0 : -2;
}

int config_SetFactoryDefault() {
  if (shared_config == nullptr) return -1;
  const std::string path = Vandra::SysPath(ConfigSys_File);
  int failed = config_WriteKeys(kFactoryKeys, sizeof kFactoryKeys / sizeof kFactoryKeys[0], shared_config,
                                path.c_str());
  // my_ini_putl reports failure as 0, the reverse of the config_Set passes, hence the == 0 tests;
  // each failure adds one to the printed count.
  if (my_ini_putl("NetConfig", "______HttpPort", 80, path.c_str()) == 0) ++failed;
  if (my_ini_putl("NetConfig", "______FtpPort", 21, path.c_str()) == 0) ++failed;
  if (my_ini_putl("Other", "______SbasType", 1, path.c_str()) == 0) ++failed;
  if (failed == 0) return 0;
  std::printf("config_SetFactoryDefault: %d keys not written to %s\n", failed, path.c_str());
  return -1;
}
