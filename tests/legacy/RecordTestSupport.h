#pragma once
// Shared set-up of the older recorder's folder and space tests: on top of
// the sandbox's system root, the station's three segments created as the
// station creates them (inside the sandbox's private IPC namespace), and
// small setters for the receiver's time and a recording user's settings.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "SandboxRoot.h"
#include "record_store.h"
#include "sharememory.h"
#include "shm_accessors.h"

namespace record_test {

class RecorderFixture : public station_test::SandboxRootTest {
 protected:
  void SetUp() override {
    SandboxRootTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(FirmwareCreatConfigShareMemory(), 0);
    ASSERT_EQ(FirmwareCreatMonitorShareMemory(), 0);
    ASSERT_EQ(FirmwareCreatNmeaInfoShareMemory(), 0);
    record_ = std::make_unique<RecordConfigPara>();
    std::memset(record_.get(), 0, sizeof(RecordConfigPara));
    InitRecordConfigPara(record_.get());
  }

  // The receiver's GPS time at the head of the satellite block.
  static void SetGpsTime(uint16_t week, uint32_t ms) {
    shared_nmea->M925.GpsWeek = week;
    shared_nmea->M925.GpsMs = ms;
  }
  static void SetZda(int year, int month, int day) {
    shared_nmea->Zda.Year = static_cast<uint16_t>(year);
    shared_nmea->Zda.Month = static_cast<uint8_t>(month);
    shared_nmea->Zda.Day = static_cast<uint8_t>(day);
  }
  // Recording user n's (1 to 5) block, written as the web side leaves it.
  static RecUsrConfig& User(int n) { return shared_config->RecUsr[n - 1]; }
  static void SetFolderName(int n, const std::string& name) {
    std::memset(User(n).RecName, 0, sizeof User(n).RecName);
    std::memcpy(User(n).RecName, name.data(), std::min(name.size(), sizeof User(n).RecName));
  }

  std::unique_ptr<RecordConfigPara> record_;
};

inline bool IsDirectory(const std::string& host_path) {
  struct stat st {};
  return lstat(host_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace record_test
