#pragma once
// The pieces the tests of the older RINEX writer's navigation side share: a
// fixture that holds the station's NMEA record in the test (the writers'
// header date comes from its ZDA; the station-side semaphore brackets do
// nothing) and puts the leap seconds back, a fresh recording user's record
// with every navigation header due, the text of a buffer, and the entry run
// on a heap copy of exactly the frame's bytes (the sanitizers see any read
// beyond). For the tests of tests/legacy only.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "record_store.h"
#include "rinex_ephemeris.h"
#include "rinex_naventry.h"
#include "sharememory.h"
#include "shm_accessors.h"

namespace legacy_test {

class LegacyNavFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&nmea_, 0, sizeof nmea_);
    shared_nmea = &nmea_;
    SetZda(2024, 3, 1, 130507.00f);
    m_gps_leap_seconds = 18;
  }
  void TearDown() override {
    shared_nmea = nullptr;
    m_gps_leap_seconds = 18;
  }

  static void SetZda(int year, int month, int day, float utc) {
    tga_Zda_Info zda;
    std::memset(&zda, 0, sizeof zda);
    zda.Utc = utc;
    zda.Year = static_cast<uint16_t>(year);
    zda.Month = static_cast<uint8_t>(month);
    zda.Day = static_cast<uint8_t>(day);
    FirmwareSetNmeaZda(&zda);
  }

 private:
  NmeaInfo nmea_;
};

// A recording user's record as the recorder starts a file set: buffers,
// tables and weeks cleared, every navigation header due, version selector
// `version` (0 2.10, 1 3.02, 2 3.04).
inline std::unique_ptr<RecordConfigPara> NavRecord(int version) {
  std::unique_ptr<RecordConfigPara> rec(new RecordConfigPara);
  std::memset(rec.get(), 0, sizeof(RecordConfigPara));
  InitRecordConfigPara(rec.get());
  InitRinexStorageBuf(rec.get());
  rec->iRinexVersion = version;
  for (int& due : rec->bNavHeadPending) due = 1;
  return rec;
}

inline std::string Text(const RinexTextBuf& buf) { return std::string(buf.szText, buf.dwLength); }

// Lines without their line feeds.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The lines after END OF HEADER (all of them when there is no header).
inline std::vector<std::string> RecordLines(const RinexTextBuf& buf) {
  std::vector<std::string> lines = Lines(Text(buf));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("END OF HEADER") != std::string::npos)
      return std::vector<std::string>(lines.begin() + static_cast<long>(i) + 1, lines.end());
  }
  return lines;
}

// Value `i` (0-3) of a data line, or of a first line after its epoch
// (i 1-3), in the RINEX 3 (`v3`) or 2.10 columns; D read as E.
inline double NavValue(const std::string& line, int i, bool v3) {
  const size_t at = static_cast<size_t>((v3 ? 4 : 3) + 19 * i);
  if (line.size() < at + 19) return -12345.678;
  std::string field = line.substr(at, 19);
  for (char& c : field) {
    if (c == 'D') c = 'E';
  }
  return std::strtod(field.c_str(), nullptr);
}

inline int ProcessFrame(const std::string& frame, RecordConfigPara* rec) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[frame.size()]);
  std::memcpy(bytes.get(), frame.data(), frame.size());
  return bProcessEphemeris(bytes.get(), rec);
}

}  // namespace legacy_test
