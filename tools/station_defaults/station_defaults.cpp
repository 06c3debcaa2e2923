// station_defaults: the settings the run script starts the station with,
// written alike into the settings files (ConfigSys.ini, ConfigUsr.ini) and
// the module configuration file (Config.json) under the system root
// STATIOND_SYSROOT, so that the web side's record and the modules agree:
//   - data channels 1 to 5: TCP servers on 50001 to 50005 sending the RTCM 3
//     stream (MSM4 every second, ephemerides every 5 s, station data every
//     60 s);
//   - the built-in caster on 25001, fed by NTRIP upload 1 on mount point
//     "RTCM3"; sources and clients of the caster present the user "station"
//     and the password given with --caster-password ("station" by default);
//   - console printing on.
// What the files already hold otherwise stays. Runs inside the sandbox: it
// creates the configuration segment in the sandbox's own IPC namespace to
// use the settings-file writer and removes it again before it ends.
//
//   station_defaults [--caster-password TEXT] [--serial TEXT]
//
// --serial is the serial number the settings file carries (RUN000001): the
// station's start-up takes the identity's serial number from there.
//
// Exit status 0 when both files were written, 1 otherwise.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Vandra_JSON.h"
#include "Vandra_Module_Config.h"
#include "Vandra_Sysroot.h"
#include "config_store.h"
#include "sharememory.h"
#include "shm.h"

namespace {

constexpr int kFirstChannelPort = 50001;
constexpr int kCasterPort = 25001;
const char* const kMountPoint = "RTCM3";
const char* const kUploadUser = "station";

void Fill(float* values, int count, float value) {
  for (int i = 0; i < count; ++i) values[i] = value;
}

// The RTCM 3 stream of the channels' default filter: MSM4, ephemerides and
// station data, as the record's transfer block describes it.
void Rtcm3(TransCfg& t) {
  t.dataType = 1;     // differential corrections
  t.diffType = 3;     // RTCM 3.2
  t.rtcmType = 4;     // MSM4
  t.rtcmVersion = 3;  // RTCM 3.2 groups for an upload
  Fill(t.rtcmMSM4, 6, 1.0f);
  Fill(t.rtcmEph, 12, 5.0f);
  Fill(t.rtcmLoc, 16, 60.0f);
}

void Text(char* field, std::size_t width, const std::string& value) {
  std::memset(field, 0, width);
  std::strncpy(field, value.c_str(), width - 1);
}

// A plain holder of the module configuration file.
class SettingsFile : public Vandra::Module_Config {
 public:
  SettingsFile() : Vandra::Module("station_defaults", 0) {}
  void SaveJson(Vandra::JSON&) override {}
  void LoadJson(Vandra::JSON&) override {}
};

bool WriteModuleFile(const std::string& casterPassword) {
  SettingsFile file;
  Vandra::JSON document = file.LoadAllFromFile();
  if (document.IsNull()) document = Vandra::JSON(Vandra::JSON::Object);
  for (int index = 1; index <= 5; ++index) {
    Vandra::JSON& channel = document["TCPTransmission-" + std::to_string(index)];
    channel["Enable"] = true;
    channel["Host"] = "127.0.0.1";
    channel["Port"] = kFirstChannelPort + index - 1;
    channel["connectionType"] = 1;  // TCP server
    channel["dataType"] = 0;        // decoded messages by filter
    // Without a filter the channel takes its RTCM 3 default.
  }
  Vandra::JSON& upload = document["NtripServer-1"];
  upload["Enable"] = true;
  upload["Host"] = "127.0.0.1";
  upload["Port"] = kCasterPort;
  upload["ntripVersion"] = 1;
  upload["MountPoint"] = kMountPoint;
  upload["Username"] = kUploadUser;
  upload["Password"] = casterPassword;
  // The console from the first line on ("Program Start" comes before the
  // command line is read).
  document["Logger"]["Printer"]["Enable"] = true;
  Vandra::JSON& caster = document["NtripCaster"];
  caster["Enable"] = true;
  caster["Port"] = kCasterPort;
  caster["Username"] = kUploadUser;
  caster["Password"] = casterPassword;
  return file.SaveAllToFile(document);
}

}  // namespace

int main(int argc, char** argv) {
  std::string casterPassword = "station";
  std::string serial = "RUN000001";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--caster-password") == 0 && i + 1 < argc) {
      casterPassword = argv[++i];
    } else if (std::strcmp(argv[i], "--serial") == 0 && i + 1 < argc) {
      serial = argv[++i];
    } else {
      std::fprintf(stderr, "usage: station_defaults [--caster-password TEXT] [--serial TEXT]\n");
      return 2;
    }
  }
  const char* root = std::getenv("STATIOND_SYSROOT");
  if (root == nullptr || *root == '\0') {
    std::fprintf(stderr, "station_defaults: STATIOND_SYSROOT is not set; it writes only into a system root\n");
    return 1;
  }
  Vandra::Sysroot() = root;
  Vandra::Module_Config::Dafault_Filename() = Vandra::SysPath("/home/root/Vandra/Config/Config.json");

  if (!WriteModuleFile(casterPassword)) {
    std::fprintf(stderr, "station_defaults: the module configuration file was not written\n");
    return 1;
  }

  FirmwareCreatConfigShareMemory();
  config_Read();
  CorsConfigPara& config = *shared_config;
  Text(config.SerialNum, sizeof config.SerialNum, serial);
  for (int i = 0; i < 5; ++i) {
    EthUsr& channel = config.EthUsr[i];
    channel.Available = 1;
    channel.WorkMode = 1;  // TCP server
    channel.LocalPort = kFirstChannelPort + i;
    Text(channel.ServerAddr, sizeof channel.ServerAddr, "127.0.0.1");
    Rtcm3(channel.tcpTransCfg);
  }
  NtripServerUsr& upload = config.NtripServerUsr[0];
  upload.ServerEnable = 1;
  upload.NtripVersion = 0;  // NTRIP 1.0
  Text(upload.CasterAddr, sizeof upload.CasterAddr, "127.0.0.1");
  upload.CasterPort = kCasterPort;
  Text(upload.UserName, sizeof upload.UserName, kUploadUser);
  Text(upload.UserPwd, sizeof upload.UserPwd, casterPassword);
  Text(upload.MountPoint, sizeof upload.MountPoint, kMountPoint);
  Rtcm3(upload.transCfg);
  NtripCasterUsr& caster = config.NtripCasterUsr[0];
  caster.ClientEnable = 1;
  caster.CasterPort = kCasterPort;
  Text(caster.UserName, sizeof caster.UserName, kUploadUser);
  Text(caster.UserPwd, sizeof caster.UserPwd, casterPassword);
  const int written = config_Write();
  if (written != 0) std::fprintf(stderr, "station_defaults: the settings files were not written whole (%d)\n", written);
  std::fflush(stdout);
  // Removes the segment and ends the process; the station makes its own.
  if (written != 0) std::exit(1);
  FirmwareDeleteConfigShareMemory();
  return 0;
}
