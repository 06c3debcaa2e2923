#pragma once
// What the captures of STATION_TESTDATA hold, as its README measured it:
// per file the number of checked frames and, for a selection of message
// kinds, how many of each. Shared by every framer's capture test (the GNSS
// frame decoders and the older code base's framers), so one table says what
// a correct framer finds. Header-only, no gtest.

#include <cstddef>
#include <map>
#include <vector>

namespace station_test {

struct CaptureCount {
  const char* file;
  size_t frames;
  std::map<int, int> perKind;  // message number -> frames (a selection)
};

// Binary logs in the OEM4 framing, per log number.
inline const std::vector<CaptureCount>& NovatelCaptureCounts() {
  static const std::vector<CaptureCount> counts = {
      {"rtklib/oemv_200911218.gps", 317, {{140, 46}, {41, 25}, {723, 8}, {42, 49}, {48, 49}, {83, 50}, {287, 90}}},
      {"rtklib/oem3_20090410.gps", 0, {}},
      {"gavlab-novatel/test1_rcvr1.dat", 1115, {{43, 545}, {241, 556}, {7, 14}}},
      {"gavlab-novatel/test1_rcvr2.dat", 1210, {{43, 594}, {241, 602}, {7, 14}}},
      {"gavlab-novatel/test2_rcvr1.dat", 897, {{140, 436}, {241, 448}, {7, 13}}},
      {"gavlab-novatel/test2_rcvr2.dat", 879, {{140, 429}, {241, 437}, {7, 13}}},
      {"gavlab-novatel/ParsingData.GPS", 288, {{42, 84}, {48, 83}, {83, 83}, {174, 4}, {37, 3}, {1, 17}, {36, 6}}},
      {"gavlab-novatel/ParsingData2.GPS", 67, {{42, 20}, {48, 19}, {83, 20}, {1, 3}, {36, 1}}},
      {"gavlab-novatel/OnceEachAgain.GPS", 49, {{7, 38}}},
      {"gavlab-novatel/MorePropak.GPS", 5, {}},
      {"gavlab-novatel/OneEach.GPS", 8, {}},
      {"gavlab-novatel/PropakWithGlonass.GPS", 26, {{7, 18}, {37, 1}}},
      {"novatel-span-propak6/propak6-basic-fix.tcp-payload.gps", 10139,
       {{42, 2187}, {241, 1988}, {1465, 1988}, {264, 1988}, {812, 1988}}},
      {"novatel-span-propak6/propak6-ins-ppp.tcp-payload.gps", 7096,
       {{42, 2288}, {101, 115}, {1465, 2289}, {812, 2289}, {264, 115}}},
      {"satpulse-bynav-m20/raw-obs-nav.excerpt.bin", 15,
       {{140, 2}, {101, 3}, {7, 2}, {723, 2}, {1122, 2}, {1696, 2}, {1336, 2}}},
      {"satpulse-bynav-m20/raw-cross.excerpt.bin", 1, {{140, 1}}},
  };
  return counts;
}

// RTCM 3 frames, per message number.
inline const std::vector<CaptureCount>& Rtcm3CaptureCounts() {
  static const std::vector<CaptureCount> counts = {
      {"rtklib/GMSD7_20121014.rtcm3", 1143,
       {{1077, 257}, {1087, 257}, {1117, 257}, {1127, 257}, {1019, 15}, {1020, 16}, {1033, 28}, {1007, 28}, {1008, 28}}},
      {"rtklib/testglo.rtcm3", 429, {{1004, 186}, {1012, 186}, {1005, 19}, {1019, 19}, {1020, 19}}},
      {"gpsd/rtcm3.2.log", 192, {{1077, 23}, {1019, 32}, {63, 13}}},
      {"gpsd/rtcm3.bndm.log", 100, {{1004, 33}, {1230, 6}, {1029, 1}}},
      {"gpsd/ublox-zed-f9t-rtcm3.log", 182, {{1005, 26}, {4072, 26}}},
      {"swiftnav-gnss-converters/20190120_1956_rover.023", 3618, {{1077, 637}, {1006, 638}}},
      {"swiftnav-gnss-converters/week-rollover-STR24.rtcm3", 6857, {{1074, 1133}, {1033, 114}}},
      {"swiftnav-gnss-converters/dropped-packets-STR24.rtcm3", 7934, {{1013, 132}}},
      {"swiftnav-gnss-converters/eph.rtcm", 1712, {{1019, 512}, {1046, 288}}},
      {"swiftnav-gnss-converters/wn-rollover2.rtcm", 139, {{1019, 31}}},
      {"swiftnav-gnss-converters/msm7.rtcm", 182, {{1077, 35}}},
      {"swiftnav-gnss-converters/sept.rtcm", 296, {}},
      {"swiftnav-gnss-converters/trimble.rtcm", 688, {{1074, 153}}},
      {"swiftnav-gnss-converters/javad.rtcm", 170, {}},
      {"swiftnav-gnss-converters/jenoba-jrr32m.rtcm3", 243, {{1075, 67}}},
      {"swiftnav-gnss-converters/piksi-5Hz.rtcm3", 181, {{1230, 8}}},
      {"swiftnav-gnss-converters/mixed-msm-legacy.rtcm", 142, {{1004, 34}, {1077, 34}}},
      {"swiftnav-gnss-converters/hemi.rtcm", 17, {{1074, 7}}},
      {"swiftnav-gnss-converters/glo_day_rollover.rtcm", 18, {{1012, 7}}},
      {"swiftnav-gnss-converters/geo++_ASH1.rtcm", 66, {{1029, 16}}},
      {"swiftnav-gnss-converters/test_bds_eph.rtcm", 96, {{1042, 96}}},
      {"swiftnav-gnss-converters/test_gal_eph.rtcm", 188, {{1045, 118}, {1046, 70}}},
      {"swiftnav-gnss-converters/test_glo_eph.rtcm", 94, {{1020, 94}}},
      {"satpulse-bynav-m20/raw-cross.excerpt.bin", 8, {{1077, 1}, {1087, 1}, {1097, 2}, {1117, 2}, {1127, 2}}},
      {"rtklib/oemv_200911218.gps", 0, {}},
  };
  return counts;
}

}  // namespace station_test
