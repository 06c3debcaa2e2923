/*
 * Turns the stored access-point settings into a running hostapd, an interface address and a
 * udhcpd, and takes them down again. The base class only logs that starting and stopping are
 * unsupported; the derived class does the work. Both Change methods lead to the same AP_Start and
 * AP_Stop, which sleep for seconds between steps and are therefore run on detached threads holding
 * ap.mutex. Both first wait for the driver thread that Init launches. A start passes a single
 * Values copy through the checks, the two text builders and ifconfig.
 */
#include "WifiModule.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "NetworkInterface.h"
#include "NetworkValues.h"
#include "Vandra_AsyncStream_File.h"
#include "Vandra_Logger.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"
#include "WifiDriverModule.h"

namespace Vandra_Module {

using Vandra::JSON;
using Vandra::SystemCommand;

namespace {

const char kHostapdFile[] = "/etc/8723_wifi.conf";
const char kUdhcpdFile[] = "/etc/wg7831/udhcpd.conf";
const char kDefaultAddress[] = "192.168.43.43";
const char kDefaultSSID[] = "hostapd_test";

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// The length counts bytes, not characters: ten Chinese characters take 30 bytes in UTF-8 and pass,
// eleven take 33 and fail. Control bytes are refused because HostapdText puts the name on a line
// of its own, where a newline would begin another setting.
bool ValidSSID(const std::string& ssid) {
  if (ssid.empty() || ssid.size() > 32) return false;
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, don't turn negative and fail the test
  // against 0x20.
  for (unsigned char c : ssid)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

bool ValidPassphrase(const std::string& passphrase) {
  if (passphrase.size() < 8 || passphrase.size() > 63) return false;
  for (unsigned char c : passphrase)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

}  // namespace

std::string RandomPassphrase() {
  // Leaves out I, O, l, 0 and 1, which are easily confused when the passphrase is read off and
  // typed in.
  static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::random_device source;
  // Both bounds are inclusive and sizeof counts the closing NUL: 57 characters make it 58, so the
  // last index is 56.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string out;
  for (int i = 0; i < 16; ++i) out += kAlphabet[pick(source)];
  return out;
}

WifiModule::AP::Values WifiModule::AP::Read() const {
  std::lock_guard<std::mutex> guard(settings);
  return {SSID, Passphrase, IPv4Address};
}

bool WifiModule::AP::Replace(const Values& values) {
  std::lock_guard<std::mutex> guard(settings);
  // Compared and stored under one lock, so the answer fits exactly the values this call replaced.
  const bool changed = values.SSID != SSID || values.Passphrase != Passphrase || values.IPv4Address != IPv4Address;
  SSID = values.SSID;
  Passphrase = values.Passphrase;
  IPv4Address = values.IPv4Address;
  return changed;
}

void WifiModule::AP::SetSSID(const std::string& ssid) {
  std::lock_guard<std::mutex> guard(settings);
  SSID = ssid;
}

void WifiModule::AP::SetPassphrase(const std::string& passphrase) {
  std::lock_guard<std::mutex> guard(settings);
  Passphrase = passphrase;
}

void WifiModule::AP::SetIPv4Address(const std::string& address) {
  std::lock_guard<std::mutex> guard(settings);
  IPv4Address = address;
}

void WifiModule::AP::Start() { owner->AP_Start(); }
void WifiModule::AP::Stop() { owner->AP_Stop(); }

void WifiModule::AP::Change() {
  Vandra::Thread::Creat([this] {
    // The target is read only once the mutex is held, so a thread that waited out a long start
    // acts on the newest wish. After a failed start current stays false, and the next Change with
    // the target set tries again.
    std::lock_guard<std::mutex> guard(mutex);
    if (target && !current)
      current = owner->AP_Start();
    else if (!target && current) {
      owner->AP_Stop();
      current = false;
    }
  });
}

void WifiModule::STA::Start() { owner->STA_Start(); }
void WifiModule::STA::Stop() { owner->STA_Stop(); }

WifiModule::WifiModule() : Vandra::Module("WifiModule", 0) {}

bool WifiModule::AP_Start() {
  VLOG_300(name, "AP_Start Not Support");
  return false;
}
void WifiModule::AP_Stop() { VLOG_300(name, "AP_Stop Not Support"); }
void WifiModule::STA_Start() { VLOG_300(name, "STA_Start Not Support"); }
void WifiModule::STA_Stop() { VLOG_300(name, "STA_Stop Not Support"); }

// Module is a virtual base, so the most derived class has to construct it; the initializer in
// WifiModule's constructor is skipped for this object.
T860Pro_WifiModule::T860Pro_WifiModule() : Vandra::Module("WifiModule", 0) {}

void T860Pro_WifiModule::Init() {
  Load();
  Vandra::Thread::Creat([this] {
    SystemCommand::Exec("insmod %s", SystemCommand::Quote(Vandra::SysPath(WifiDriverModuleFile)).c_str());
    // Gives the chip time to appear after the insmod; ready is set only then, and until that
    // moment starts and stops wait in Wait_Inited.
    Sleep(DriverPause);
    ready = true;
  });
  // Needn't wait for the driver thread: the worker it starts does so itself, holding ap.mutex, so
  // toggle changes made meanwhile queue behind it.
  Change();
}

void T860Pro_WifiModule::SaveJson(JSON& section) {
  // One copy, so the saved name and passphrase belong together. The address is not saved, since
  // Change sets the default again.
  const AP::Values values = ap.Read();
  section["Enable"] = Enable;
  section["SSID"] = values.SSID;
  section["Passphrase"] = values.Passphrase;
}

void T860Pro_WifiModule::LoadJson(JSON& section) {
  Enable = section["Enable"].Def<bool>(false);
  ap.SetSSID(section["SSID"].Def<std::string>(kDefaultSSID));
  // Never one passphrase shared by every unit: a section without one gets
  // its own, which the next save keeps.
  std::string passphrase = section["Passphrase"].Def<std::string>("");
  if (passphrase.empty()) passphrase = RandomPassphrase();
  ap.SetPassphrase(passphrase);
}

void T860Pro_WifiModule::Change() {
  Save();
  // Set before the worker starts, so an address the bridge or the panel
  // sets after this call is the one the access point gets.
  ap.SetIPv4Address(kDefaultAddress);
  // Copied here so that the worker acts on the setting as it was at this call and doesn't read
  // Enable from another thread.
  const bool enable = Enable;
  Vandra::Thread::Creat([this, enable] {
    std::lock_guard<std::mutex> guard(ap.mutex);
    if (enable) {
      ap.current = AP_Start();  // stops what runs first
    } else {
      AP_Stop();
      ap.current = false;
    }
  });
}

void T860Pro_WifiModule::Wait_Inited() {
  while (!ready) Sleep(ReadyPoll);
}

std::string T860Pro_WifiModule::RefusedValue() const { return RefusedValue(ap.Read()); }

// Reports the first refused field only, in the order SSID, passphrase, address.
std::string T860Pro_WifiModule::RefusedValue(const AP::Values& values) {
  if (!ValidSSID(values.SSID)) return "SSID";
  if (!ValidPassphrase(values.Passphrase)) return "passphrase";
  if (!NetworkValues::IsIPv4(values.IPv4Address)) return "address";
  return "";
}

std::string T860Pro_WifiModule::HostapdText() const { return HostapdText(ap.Read()); }

std::string T860Pro_WifiModule::HostapdText(const AP::Values& values) const {
  return "interface=" + interface + "\n" + "ctrl_interface=" + ctrl_interface + "\n" + "driver=" + driver + "\n" +
         "ssid=" + values.SSID + "\n" + "channel=" + std::to_string(channel) + "\n" + "hw_mode=" + hw_mode + "\n" +
         "ieee80211n=" + std::to_string(ieee80211n) + "\n" + "wpa=" + std::to_string(wpa) + "\n" +
         "wpa_pairwise=" + wpa_pairwise + "\n" + "wpa_passphrase=" + values.Passphrase + "\n";
}

std::string T860Pro_WifiModule::UdhcpdText() const { return UdhcpdText(ap.Read()); }

std::string T860Pro_WifiModule::UdhcpdText(const AP::Values& values) const {
  const std::string& address = values.IPv4Address;
  const std::size_t dot = address.rfind('.');
  const std::string prefix = dot == std::string::npos ? address : address.substr(0, dot);
  return "start           " + prefix + ".20\n" + "end             " + prefix + ".254\n" + "interface       " +
         interface + "\n" + "opt     dns     " + PublicResolverAddress() + " " + SecondResolver + "\n" +
         "option  subnet  255.255.255.0\n" + "opt     router  " + address;
}

bool T860Pro_WifiModule::Acceptable() const { return Acceptable(ap.Read()); }

bool T860Pro_WifiModule::Acceptable(const AP::Values& values) const {
  const std::string refused = RefusedValue(values);
  if (!refused.empty()) {
    VLOG_ERROR("WifiModule: the access point's %s is refused; nothing written or started", refused.c_str());
    return false;
  }
  // The resolvers are not part of Values, yet they end up in the udhcpd file, so they are checked
  // here too.
  if (!NetworkValues::IsIPv4(PublicResolverAddress()) || !NetworkValues::IsIPv4(SecondResolver)) {
    VLOG_ERROR("WifiModule: a DNS resolver setting is not dotted IPv4; nothing written or started");
    return false;
  }
  return true;
}

bool T860Pro_WifiModule::Write_Module_Config_File() { return Write_Module_Config_File(ap.Read()); }

bool T860Pro_WifiModule::Write_Module_Config_File(const AP::Values& values) {
  if (!Acceptable(values)) return false;
  using Vandra::AsyncStream::File;
  // The hostapd file goes first; when it fails, the udhcpd file is not touched. It alone holds the
  // passphrase, hence the narrower permissions.
  if (!File::WriteTo(Vandra::SysPath(kHostapdFile), HostapdText(values), 0600) ||
      !File::WriteTo(Vandra::SysPath(kUdhcpdFile), UdhcpdText(values), 0644)) {
    VLOG_ERROR("WifiModule: the access point's configuration could not be written");
    return false;
  }
  return true;
}

// With the default StepPause of 2 seconds a successful start sleeps about 12 seconds: three pauses
// in AP_Stop and three here. From AP_Stop on, a failure leaves the access point down and returns
// false.
bool T860Pro_WifiModule::AP_Start() {
  Wait_Inited();
  // One copy for the whole start: what is checked is what is written and
  // given to ifconfig, whatever changes meanwhile (the next start takes it).
  const AP::Values values = ap.Read();
  // Refused values leave whatever runs as it is.
  if (!Acceptable(values)) return hostapd_.Running();
  // A start while the access point runs is a clean restart.
  AP_Stop();
  if (!Write_Module_Config_File(values)) return false;
  Sleep(StepPause);
  if (!hostapd_.Start({"hostapd", Vandra::SysPath(kHostapdFile)})) {
    VLOG_ERROR("WifiModule: hostapd could not be started: %s", std::strerror(errno));
    return false;
  }
  Sleep(StepPause);
  // A successful Start only means the process was launched; hostapd may still exit over its
  // configuration or the interface, which shows after the pause.
  if (!hostapd_.Running()) {
    VLOG_ERROR("WifiModule: hostapd ended at once; the access point is down");
    return false;
  }
  // Without a shell: the address is one argument whatever it holds.
  SystemCommand::Spawn({"ifconfig", interface, values.IPv4Address});
  Sleep(StepPause);
  SystemCommand::ExecNowait("udhcpd %s", SystemCommand::Quote(Vandra::SysPath(kUdhcpdFile)).c_str());
  return true;
}

// Takes things down in the reverse order of the start: the DHCP server, then hostapd, then the
// interface. It is harmless when nothing runs, which AP_Start relies on.
void T860Pro_WifiModule::AP_Stop() {
  Wait_Inited();
  SystemCommand::Exec("killall udhcpd");
  Sleep(StepPause);
  hostapd_.Stop();
  // Catches a hostapd that is not this object's child, such as one left by an earlier process,
  // which would keep hold of the interface.
  SystemCommand::Exec("killall hostapd");
  Sleep(StepPause);
  SystemCommand::Exec("ifconfig wlan0 down");
  Sleep(StepPause);
}

}  // namespace Vandra_Module
