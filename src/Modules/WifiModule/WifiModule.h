#pragma once
// The Wi-Fi access point of the newer models (module and configuration
// section "WifiModule"). It loads the chip's kernel driver once, writes the
// hostapd and udhcpd configuration files, and starts hostapd, the
// interface's address and udhcpd so that clients get addresses. Station
// (client) mode exists in the interface only.
//
// Contract:
// - One T860Pro_WifiModule for the life of the process, built by the
//   start-up; Init is called once on the models with the chip. Change (the
//   module's settings) and AP::Change (the configuration bridge and the
//   front panel, after writing the toggle's target, SSID, Passphrase and
//   IPv4Address) each hand their work to a detached thread. Change sets the
//   default address before it starts its thread.
// - The access point's settings (SSID, Passphrase, IPv4Address) have one
//   lock of their own, `settings`, held for every read and write and never
//   across a pause: the panel, the bridge's worker and the start's worker
//   all go through Read and the setters, and a start works from one copy.
// - Every start and stop, from either caller, runs under the access-point
//   toggle's mutex, one at a time. A start first stops what runs, so it
//   restarts cleanly and never leaves two daemons; the toggle's current
//   state says whether the access point really came up (hostapd still
//   running after its pause).
// - hostapd is the module's own child; udhcpd daemonises itself and is
//   stopped by name.
// - Values are checked before anything is written or started: an SSID of 1
//   to 32 bytes without control bytes, a passphrase of 8 to 63 printable
//   ASCII characters, the address as dotted IPv4. A refusal is logged with
//   the field's name, never the passphrase. The hostapd file is 0600.

#include <atomic>
#include <mutex>
#include <string>

#include "Vandra_JSON.h"
#include "Vandra_Module.h"
#include "Vandra_Module_Config.h"
#include "Vandra_ProgramChild.h"

namespace Vandra_Module {

class WifiModule : public Vandra::Module_Config {
 public:
  class AP : public Vandra::Toggle {
   public:
    explicit AP(WifiModule* owner_) : owner(owner_) {}
    void Start() override;
    void Stop() override;
    // Drives the access point towards `target` on a detached thread under
    // the toggle's mutex: a start only when it is not up, a stop only when
    // it is; `current` becomes what really runs.
    void Change();

    // The settings as one copy.
    struct Values {
      std::string SSID;
      std::string Passphrase;
      std::string IPv4Address;
    };
    Values Read() const;
    // Stores all three; true when one of them changed.
    bool Replace(const Values& values);
    void SetSSID(const std::string& ssid);
    void SetPassphrase(const std::string& passphrase);
    void SetIPv4Address(const std::string& address);

    WifiModule* owner;
    // Guarded by `settings`: read and written only through the calls above
    // (or before any thread runs).
    std::string SSID;
    std::string Passphrase;
    std::string IPv4Address;
    mutable std::mutex settings;
  };
  class STA : public Vandra::Toggle {
   public:
    explicit STA(WifiModule* owner_) : owner(owner_) {}
    void Start() override;
    void Stop() override;
    WifiModule* owner;
  };

  WifiModule();

  void SaveJson(Vandra::JSON&) override {}
  void LoadJson(Vandra::JSON&) override {}
  virtual void Change() {}
  // True when the access point runs afterwards (a refused value leaves
  // what runs as it is). The base only logs "Not Support".
  virtual bool AP_Start();
  virtual void AP_Stop();
  virtual void STA_Start();
  virtual void STA_Stop();

  AP ap{this};
  STA sta{this};
  bool Enable = false;
};

class T860Pro_WifiModule : public WifiModule {
 public:
  T860Pro_WifiModule();

  // Loads the settings, loads the driver on a detached thread, then Change.
  void Init();
  void SaveJson(Vandra::JSON& section) override;
  void LoadJson(Vandra::JSON& section) override;
  // Saves, sets the address to "192.168.43.43" and, on a detached thread
  // under the toggle's mutex, restarts the access point when Enable is set
  // or stops it otherwise.
  void Change() override;
  bool AP_Start() override;
  void AP_Stop() override;
  // Writes both files from one copy of the settings; false (nothing
  // written) when a value is refused or a write failed.
  bool Write_Module_Config_File();
  bool Write_Module_Config_File(const AP::Values& values);
  // Blocks until the driver is loaded.
  void Wait_Inited();

  // The two files' texts for the values the toggle holds now, or for a
  // copy of them.
  std::string HostapdText() const;
  std::string UdhcpdText() const;
  std::string HostapdText(const AP::Values& values) const;
  std::string UdhcpdText(const AP::Values& values) const;
  // Which value is refused ("SSID", "passphrase", "address"), or "".
  std::string RefusedValue() const;
  static std::string RefusedValue(const AP::Values& values);
  // False, logged without the value, when a value or a resolver setting is
  // refused.
  bool Acceptable() const;
  bool Acceptable(const AP::Values& values) const;

  const std::string interface = "wlan0";
  const std::string ctrl_interface = "/var/hostapd";
  const std::string driver = "nl80211";
  const int channel = 11;
  const std::string hw_mode = "g";
  const int ieee80211n = 1;
  const int wpa = 2;
  const std::string wpa_pairwise = "CCMP";
  std::atomic<bool> ready{false};

  // The second resolver of the DHCP "dns" option (the first is the
  // station's public resolver setting).
  std::string SecondResolver = "1.1.1.1";
  // Timing; set before Init. Tests shorten them.
  double DriverPause = 3.0;  // after insmod
  double StepPause = 2.0;    // between the steps of a start or stop
  double ReadyPoll = 1.0;    // Wait_Inited's check period

 private:
  Vandra::ProgramChild hostapd_;
};

// A passphrase for a section that has none: 16 letters and digits from the
// system's random source.
std::string RandomPassphrase();

}  // namespace Vandra_Module
