// Every way the station ends: reboot, shutdown and factory restore, each
// closing with the host's "reboot".
#include "VandraBridge_Power.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "DeviceManager.h"
#include "VandraBridge.h"
#include "VandraBridge_C.h"
#include "VandraBridge_FileFlush.h"
#include "VandraBridge_Pause.h"
#include "VandraBridge_StationHooks.h"
#include "Vandra_Logger.h"
#include "Vandra_Module_Config.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"
#include "config_store.h"
#include "shm_accessors.h"

namespace {

void Announce(const char* word, const char* reason) {
  for (int i = 0; i < 3; ++i) VLOG_WARNING("%s!!! %s", word, reason);
  for (int i = 0; i < 3; ++i) std::printf("%s!!! %s\r\n", word, reason);
  std::fflush(stdout);
}

void End(const char* word, const char* reason, int (*panelFrame)()) {
  if (reason == nullptr) reason = "";
  Announce(word, reason);
  VandraBridge_FlushFiles();
  panelFrame();
  VandraBridge_Pause(5);
  ::sync();
  const int status = Vandra::SystemCommand::Exec("reboot");
  if (status != 0) VLOG_ERROR("\"reboot\" failed (status %d)", status);
}

// The FTP server's port as its configuration holds it; 0 when it holds
// none.
int CurrentFtpPort() {
  std::ifstream conf(Vandra::SysPath("/etc/vsftpd.conf"));
  std::string line;
  while (std::getline(conf, line)) {
    if (line.compare(0, 12, "listen_port=") != 0) continue;
    int port = 0;
    if (std::sscanf(line.c_str() + 12, "%d", &port) == 1) {
      std::printf("listen_port = %d\n", port);
      std::fflush(stdout);
      return port;
    }
    break;
  }
  std::fputs("Failed to read port\n", stderr);
  return 0;
}

}  // namespace

extern "C" void Vandra_Bridge_Reboot(const char* reason) { End("Reboot", reason, VandraBridge_Hook::PanelReboot); }

extern "C" void Vandra_Bridge_Shutdown(const char* reason) {
  End("Shutdown", reason, VandraBridge_Hook::PanelShutdown);
}

extern "C" void VandraBridge_Restore(const char* reason) {
  Announce("Restore", reason == nullptr ? "" : reason);
  VandraBridge_Hook::SetWorkMode(2);
  // A base station's fixed position would outlive the restore on the board.
  if (FirmwareReadCorsWorkMode() == 1) VandraBridge_Hook::ClearStationCoordinate();
  VandraBridge_Pause(1);
  ::unlink(Vandra::SysPath("/brimlab/test/ConfigSys.ini").c_str());
  ::unlink(Vandra::SysPath("/brimlab/test/ConfigUsr.ini").c_str());
  VandraBridge_Pause(1);
  config_SetFactoryDefault();
  VandraBridge_Pause(1);
  {
    // The identity alone survives in the module file: every other section
    // goes, and the next save reads the missing file afresh.
    std::lock_guard<std::recursive_mutex> guard(Vandra::Module_Config::ConfigLock());
    std::string moduleFile = Vandra::SysPath("/home/root/Vandra/Config/Config.json");
    if (glo_deviceManager != nullptr && !glo_deviceManager->filename.empty()) moduleFile = glo_deviceManager->filename;
    ::unlink(moduleFile.c_str());
    Vandra::Module_Config::Configs().clear();
    if (glo_deviceManager != nullptr) glo_deviceManager->Save();
  }
  VandraBridge_Hook::SetHttpPort(80);
  VandraBridge_Hook::SetFtpPort(CurrentFtpPort(), 21);
  FirmwareSetCorsResumeState(2);
  VandraBridge_Hook::PanelResume();
  VandraBridge_Pause(2);
  VandraBridge_gnssModule_SendCommand("reset");
  VandraBridge_Pause(5);
  Vandra_Bridge_Reboot("Web Resume Config");
}
