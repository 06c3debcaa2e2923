/*
 * Drives the access point by running shell commands with pauses between them, and changes its
 * settings by overwriting lines of installed files at fixed positions. Starting and stopping work
 * on the kernel module, the run-time folder and the scripts; the setters check their value first
 * and then pass finished text to ReplaceLine. No state is kept here except the replaceable pause
 * function, so a setting lives only in the file it was written to.
 */
#include "wifi_ap.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "Vandra_AsyncStream_File.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"

using Vandra::SysPath;
using Vandra::SystemCommand;

namespace {

// The folder names one kernel release, so it has to change together with the kernel.
const char kModuleFolder[] = "/lib/modules/4.9.109-linux4sam_5.8+/";
const char kApStart[] = "/home/tesrik/scripts/ap_start.sh";
const char kApStop[] = "/home/tesrik/scripts/ap_stop.sh";
const char kBtServer[] = "/home/tesrik/scripts/bt_server.sh";
const char kHostapdConf[] = "/etc/wg7831/hostapd.conf";
const char kUdhcpdConf[] = "/etc/wg7831/udhcpd.conf";
const char kHostapdRun[] = "/var/run/hostapd";

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void LoadModule(const char* module) {
  const std::string path = SysPath(std::string(kModuleFolder) + module + ".ko");
  SystemCommand::Exec("insmod %s", SystemCommand::Quote(path).c_str());
}

void RunScript(const char* script) { SystemCommand::Exec("%s", SystemCommand::Quote(SysPath(script)).c_str()); }

// Replaces line `number` (from 1) of the file with `text`, keeping the
// line's own end (LF or CR LF). A file that cannot be read or has fewer
// lines is left alone.
void ReplaceLine(const char* board_path, int number, const std::string& text) {
  // Lines are found by position alone and the old text is not compared. Adding or removing a line
  // above a target in one of these files means changing the number passed here.
  const std::string path = SysPath(board_path);
  std::string content;
  if (!Vandra::AsyncStream::File::ReadFrom(path, content)) return;
  std::size_t start = 0;
  for (int line = 1; line < number; ++line) {
    const std::size_t lf = content.find('\n', start);
    if (lf == std::string::npos) return;
    start = lf + 1;
  }
  if (start >= content.size()) return;
  std::size_t end = content.find('\n', start);
  if (end == std::string::npos) end = content.size();
  if (end > start && content[end - 1] == '\r') --end;
  content.replace(start, end - start, text);
  Vandra::AsyncStream::File::WriteTo(path, content);
}

// A value for a configuration line must be present and free of control
// bytes; a refusal is said on standard output (without the value).
bool Refused(const char* operation, const char* value) {
  bool ok = value != nullptr;
  for (const char* p = value; ok && *p != '\0'; ++p) {
    // Without the cast, bytes from 0x80 up, as in UTF-8 names, would be negative where char is
    // signed and would be refused.
    const unsigned char c = static_cast<unsigned char>(*p);
    ok = c >= 0x20 && c != 0x7F;
  }
  if (!ok) std::printf("%s: refused, the value is missing or holds a control byte\n", operation);
  return !ok;
}

}  // namespace

void (*Wlan0_Pause)(int ms) = Sleep;

int Wlan0_Init() {
  std::printf("\r\n****Start insert wifi modules****\r");
  // insmod does not load what a module depends on, so each module must come after those it needs.
  for (const char* module : {"cfg80211", "mac80211", "wlcore", "wlcore_sdio", "wl18xx"}) {
    LoadModule(module);
    Wlan0_Pause(500);
  }
  std::printf("\r\n****End insert wifi modules****\r");
  SystemCommand::Exec("rmmod wl18xx");
  Wlan0_Pause(500);
  LoadModule("wl18xx");
  Wlan0_Pause(500);
  return 0;
}

int Wlan0_Start_AP() {
  const std::string run = SysPath(kHostapdRun);
  std::error_code error;
  // The link itself is examined, not its target, so a dangling link is found and removed too. The
  // error code keeps both calls from throwing.
  if (std::filesystem::exists(std::filesystem::symlink_status(run, error))) {
    std::printf("delete /var/run/hostapd\n");
    std::filesystem::remove_all(run, error);
  }
  // Needed after Wlan0_Stop_AP, which unloads the module. When it is still loaded, insmod fails
  // and the sequence simply goes on.
  LoadModule("wl18xx");
  Wlan0_Pause(500);
  RunScript(kApStart);
  return 0;
}

int Wlan0_Stop_AP() {
  SystemCommand::Exec("rmmod wl18xx");
  Wlan0_Pause(1000);
  SystemCommand::Exec("killall udhcpd");
  Wlan0_Pause(1000);
  RunScript(kApStop);
  return 0;
}

int Wlan0_Set_IPAddr(const int* address) {
  if (address == nullptr) return -1;
  // All four numbers are checked before the first edit, so a bad address changes neither file.
  for (int i = 0; i < 4; ++i)
    if (address[i] < 0 || address[i] > 255) {
      std::printf("Wlan0_Set_IPAddr: %d is no address byte\n", address[i]);
      return -1;
    }
  const int a = address[0], b = address[1], c = address[2], d = address[3];
  using Vandra::Utilities_String::format;
  ReplaceLine(kApStart, 10, format("IP_ADDR=%d.%d.%d.%d", a, b, c, d));
  ReplaceLine(kUdhcpdConf, 5, format("start       %d.%d.%d.20", a, b, c));
  ReplaceLine(kUdhcpdConf, 6, format("end       %d.%d.%d.254", a, b, c));
  ReplaceLine(kUdhcpdConf, 67, format("opt      router   %d.%d.%d.%d", a, b, c, d));
  return 0;
}

int Wlan0_Set_Password(const char* password) {
  if (Refused("Wlan0_Set_Password", password)) return -1;
  ReplaceLine(kHostapdConf, 375, std::string("wep_key0=\"") + password + "\"");
  return 0;
}

int Wlan0_Set_SSID(const char* ssid) {
  if (Refused("Wlan0_Set_SSID", ssid)) return -1;
  ReplaceLine(kHostapdConf, 94, std::string("ssid=\"") + ssid + "\"");
  return 0;
}

int BT_Set_Name(const char* name) {
  if (Refused("BT_Set_Name", name)) return -1;
  // This line is later run by a shell as part of the script, so the name is quoted as a single
  // word.
  ReplaceLine(kBtServer, 45, "hciconfig hci0 name " + SystemCommand::Quote(name));
  return 0;
}
