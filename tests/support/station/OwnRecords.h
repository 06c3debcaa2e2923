#pragma once
// The three shared records as zeroed objects of the test's own, pointed at
// by shared_config, shared_monitor and shared_nmea while the object lives:
// the station side takes no lock, so records in this process stand in for
// the segments. Declare it before the modules of a fixture, so that it goes
// last. Link `sharedstate`.

#include <cstring>
#include <memory>

#include "sharememory.h"
#include "shm.h"

namespace station_test {

class OwnRecords {
 public:
  OwnRecords() : config(new CorsConfigPara()), monitor(new CorsMonitorPara()), nmea(new NmeaInfo()) {
    std::memset(static_cast<void*>(config.get()), 0, sizeof(CorsConfigPara));
    std::memset(static_cast<void*>(monitor.get()), 0, sizeof(CorsMonitorPara));
    std::memset(static_cast<void*>(nmea.get()), 0, sizeof(NmeaInfo));
    shared_config = config.get();
    shared_monitor = monitor.get();
    shared_nmea = nmea.get();
  }
  ~OwnRecords() {
    shared_config = nullptr;
    shared_monitor = nullptr;
    shared_nmea = nullptr;
  }
  OwnRecords(const OwnRecords&) = delete;
  OwnRecords& operator=(const OwnRecords&) = delete;

  const std::unique_ptr<CorsConfigPara> config;
  const std::unique_ptr<CorsMonitorPara> monitor;
  const std::unique_ptr<NmeaInfo> nmea;
};

}  // namespace station_test
