#pragma once
// Ephemeris decoders checked against RTKLIB's convbin (Debian package
// rtklib) run on the same capture: the framed logs of one id, convbin's
// navigation records of one system, and comparisons to the 12 significant
// digits that RINEX prints. Header-only; for tests only.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "GNSSFrames.h"
#include "GNSS_NovatelMessage.h"
#include "RinexNav.h"
#include "TestSupport.h"

#define REQUIRE_CONVBIN(var)                                                              \
  const std::string var = ::station_test::ConvbinPath();                                  \
  if (var.empty()) {                                                                      \
    GTEST_SKIP() << "convbin (Debian package rtklib) not installed: no reference decoder"; \
  }

namespace station_test {

// Equal to the 12 significant digits that RINEX prints.
inline ::testing::AssertionResult SameAsRinex(const char* ours_expr, const char* rinex_expr, double ours,
                                              double rinex) {
  const double tolerance = 1e-11 * std::fabs(rinex) + 1e-300;
  if (std::fabs(ours - rinex) <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << ours_expr << " = " << ours << " but " << rinex_expr << " = " << rinex;
}
#define EXPECT_RINEX(ours, rinex) EXPECT_PRED_FORMAT2(::station_test::SameAsRinex, ours, rinex)

// The orbit of a RINEX 3 record (its values 4-19), given in that order:
// Crs, delta n, M0, Cuc, e, Cus, sqrt(A), toe, Cic, OMEGA0, Cis, i0, Crc,
// omega, OMEGA dot, IDOT.
inline void ExpectOrbitAsRinex(const std::vector<double>& orbit, const std::vector<double>& v) {
  static const char* const names[] = {"Crs", "DeltaN", "M0",  "Cuc", "Ecc", "Cus",   "SqrtA",    "Toe",
                                      "Cic", "Omega0", "Cis", "I0",  "Crc", "Omega", "OmegaDot", "IDot"};
  ASSERT_EQ(orbit.size(), 16u);
  ASSERT_GE(v.size(), 20u);
  for (size_t i = 0; i < orbit.size(); ++i) EXPECT_RINEX(orbit[i], v[4 + i]) << names[i];
}

// Every framed log `id` of `capture`.
inline std::vector<Vandra_Module::GNSS_NovatelMessage> NovatelLogs(const std::string& capture, int id) {
  std::vector<Vandra_Module::GNSS_NovatelMessage> out;
  for (const auto& frame : FrameAll<Vandra_Module::GNSS_NovatelMessage>(ReadFileBytes(capture))) {
    if (frame.messageType.id.To<int>() == id) out.push_back(frame);
  }
  return out;
}

// convbin's navigation records of `system` ('G', 'E', 'C') for `input`
// (receiver format `format`), written into `dir`; none when it failed.
inline std::vector<RinexNavRecord> ReferenceRecords(const std::string& convbin, const std::string& format,
                                                    const std::string& input, const TempDir& dir, char system) {
  const std::string nav = RunConvbin(convbin, format, input, dir.path());
  std::vector<RinexNavRecord> out;
  if (nav.empty()) return out;
  for (const auto& r : ReadRinexNav(nav)) {
    if (r.system == system) out.push_back(r);
  }
  return out;
}

}  // namespace station_test
