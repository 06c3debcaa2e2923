// The wait of a request for the station's answer, and the forms that are
// such requests. Each action writes its request byte, then reads it once a
// second until the answer or its time-out; the station may still act on a
// request that timed out.
//
// The USB disk check answers from the disk state the station keeps (2
// present, 3 absent, written by its periodic check) and raises a request
// only while the state is neither. The source-table request empties the
// mount-point list first, so that a failed fetch reads as no mount points.

#include "webjni_requests.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace webjni {

namespace {

// Set at library load, from another file's static initialiser: built on
// first use.
struct PauseSeam {
  std::mutex lock;
  std::function<void()> pause;
};

PauseSeam& Seam() {
  static PauseSeam seam;
  return seam;
}

void PauseBetweenReads() {
  std::function<void()> pause;
  {
    std::lock_guard<std::mutex> lock(Seam().lock);
    pause = Seam().pause;
  }
  if (pause)
    pause();
  else
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Time-outs in seconds.
constexpr int BaseTimeout = 5;
constexpr int CleanTimeout = 5;
constexpr int RestoreTimeout = 5;
constexpr int FormatTimeout = 35;
constexpr int FirmwareTimeout = 35;
constexpr int PanelTimeout = 120;
constexpr int OemTimeout = 900;
constexpr int DialTestTimeout = 60;
constexpr int PositionTimeout = 3;
constexpr int SourceTableTimeout = 10;
constexpr int UsbTimeout = 3;

int StartBase(jnishm& sv, const std::string&) { return sv.setwait("StationState", "1", BaseTimeout, "StationState", "2"); }

int StopBase(jnishm& sv, const std::string&) { return sv.setwait("StationState", "3", BaseTimeout, "StationState", "4"); }

// The base position, data type and PDOP limit of the form with the station
// mode appended, then the start of the base.
template <char Mode>
int StartBaseAs(jnishm& sv, const std::string& values) {
  if (sv.Sett("StartBase", values + "#" + Mode) == 0) return 0;
  return StartBase(sv, values);
}

int CleanEphemerides(jnishm& sv, const std::string&) {
  return sv.setwait("CleanEphState", "1", CleanTimeout, "CleanEphState", "2");
}

int FactoryDefault(jnishm& sv, const std::string&) {
  return sv.setwait("ResumeState", "1", RestoreTimeout, "ResumeState", "2");
}

// "0" the internal card, "1" the USB disk; anything else writes nothing.
int Format(jnishm& sv, const std::string& values) {
  const char* field = values == "0" ? "FormatIntState" : values == "1" ? "FormatExtState" : nullptr;
  if (field == nullptr) return 0;
  return sv.setwait(field, "1", FormatTimeout, field, "2");
}

int UpdateFirmware(jnishm& sv, const std::string&) {
  return sv.setwait("UpdateFirmware", "1", FirmwareTimeout, "UpdateFirmware", "2");
}

int UpdatePanel(jnishm& sv, const std::string&) {
  return sv.setwait("UpdatePanel", "1", PanelTimeout, "UpdatePanel", "2");
}

int UpdateOem(jnishm& sv, const std::string&) { return sv.setwait("UpdateOEM", "1", OemTimeout, "UpdateOEM", "2"); }

// Nothing stores or answers the dial-up test's status yet: the request
// stores nothing, runs to its time-out and is reset all the same.
int DialTest(jnishm& sv, const std::string&) {
  const int answered = sv.setwait("PPPDialTestStatus", "1", DialTestTimeout, "PPPDialTestStatus", "3");
  sv.Set("PPPDialTestStatus", "0");
  return answered;
}

std::optional<std::string> CurrentPosition(jnishm& sv) {
  if (sv.setwait("GetCurPositionState", "1", PositionTimeout, "GetCurPositionState", "0") == 0) return std::nullopt;
  return sv.Gett("currentPosi", 0);
}

std::optional<std::string> MountPoints(jnishm& sv) {
  if (sv.setwait("$Clear-NTRIPPoint # GetNtripSourceTable", " #1", SourceTableTimeout, "GetNtripSourceTable", "2") ==
      0)
    return std::string("null");
  return sv.Gett("Get-NTRIPPoint");
}

std::optional<std::string> UsbDisk(jnishm& sv) {
  const std::string state = sv.Get("USBMassState");
  if (state == "2") return std::string("1");
  if (state == "3") return std::string("0");
  return std::string(sv.setwait("USBMassState", "1", UsbTimeout, "USBMassState", "2") != 0 ? "1" : "0");
}

const RequestAction Actions[] = {
    {"startBase", StartBase, nullptr},
    {"stopBase", StopBase, nullptr},
    {"autoStartBase", StartBaseAs<'1'>, nullptr},
    {"manaulStartBase", StartBaseAs<'2'>, nullptr},
    {"cleanEPH", CleanEphemerides, nullptr},
    {"factoryDefault", FactoryDefault, nullptr},
    {"format", Format, nullptr},
    {"update-firmware", UpdateFirmware, nullptr},
    {"update-panel-firmware", UpdatePanel, nullptr},
    {"update-oem", UpdateOem, nullptr},
    {"ppp-test", DialTest, nullptr},
    {"currentPosi", nullptr, CurrentPosition},
    {"NTRIPPoint", nullptr, MountPoints},
    {"detect-usb-storage", nullptr, UsbDisk},
};

}  // namespace

extern const RequestTable StationRequests = TableOf(Actions);

void SetRequestPause(std::function<void()> pause) {
  std::lock_guard<std::mutex> lock(Seam().lock);
  Seam().pause = std::move(pause);
}

void TakeRequestPauseFromEnvironment() {
  const char* text = std::getenv("WEBJNI_TEST_PAUSE_MS");
  if (text == nullptr || *text == '\0') return;
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  if (*end != '\0' || ms < 0 || ms > 1000) return;
  SetRequestPause([ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
}

}  // namespace webjni

int jnishm::setwait(const std::string& field, const std::string& value, int timeout, const std::string& status,
                    const std::string& expected) {
  if (Set(field, value) == 0) return 0;
  for (int i = 0;; ++i) {
    if (Get(status) == expected) return 1;
    webjni::PauseBetweenReads();
    if (i + 1 > timeout) return 0;
  }
}
