// The RINEX number and field writers: the F14.3 writer that replaces
// printf on the observation road must give printf's bytes for every value,
// ties and signs included, and a value too wide for its columns must not
// shift the ones after it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "RinexText.h"

using namespace Vandra_Module;

namespace {

std::string Printf(double v, int width) {
  char text[400];
  std::snprintf(text, sizeof text, "%*.3f", width, v);
  return text;
}

std::string Ours(double v, int width) {
  std::string out = "#";  // appends, never overwrites
  RinexText::AppendFixed3(out, v, width);
  return out.substr(1);
}

}  // namespace

TEST(RinexText, Fixed3IsPrintfByteForByte) {
  const double cases[] = {
      0.0, -0.0, 0.0004, -0.0004, 0.0005, -0.0005, 0.0015, 1.0625, -1.0625, 2.0005, 2.0015, 0.1235, 999.9995,
      20213930.6405, 20213930.6415, -1140.2265, 106224932.51171875, 999999999.9994, 999999999.9995, 1e9,
      -999999999.9995, 1e12, 1e300, -1e300, 4.9e-324, std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (double v : cases) {
    for (int width : {0, 14, 20}) EXPECT_EQ(Ours(v, width), Printf(v, width)) << v << " width " << width;
  }

  // Observations of every kind and size, and values on and next to exact
  // halves of a thousandth, where a careless rounding goes the other way.
  std::mt19937_64 random(20240229);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 200000; ++i) {
    const double magnitude = std::pow(10.0, unit(random) * 12 - 3);
    double v = (unit(random) < 0.5 ? -1 : 1) * magnitude;
    if (i % 4 == 1) v = (std::floor(v * 1000) + 0.5) / 1000;  // a decimal half
    if (i % 4 == 2) v = std::nextafter((std::floor(v * 1000) + 0.5) / 1000, 0.0);
    if (i % 4 == 3) v = std::ldexp(std::floor(std::ldexp(v, 12)), -12);  // a binary-exact tie or near one
    ASSERT_EQ(Ours(v, 14), Printf(v, 14)) << std::hexfloat << v;
  }
}

TEST(RinexText, ObservationFieldsKeepTheirSixteenColumns) {
  struct Case {
    double value;
    const char* field;
  };
  const Case cases[] = {
      {20213930.6405, "  20213930.641  "},
      {-1140.227, "     -1140.227  "},
      {9999999999.999, "9999999999.999  "},   // the widest positive value
      {-999999999.999, "-999999999.999  "},   // the widest negative value
      {9999999999.9995, "                "},  // 15 digits: unknown, blank
      {-999999999.9995, "                "},
      {1e20, "                "},
      {std::numeric_limits<double>::quiet_NaN(), "                "},
      {std::numeric_limits<double>::infinity(), "                "},
  };
  for (const Case& c : cases) {
    std::string out = "G05";
    RinexText::AppendObservation(out, c.value);
    EXPECT_EQ(out, std::string("G05") + c.field) << c.value;
  }
}

TEST(RinexText, FieldsAndSatellites) {
  EXPECT_EQ(RinexText::Field("Observer", 10), "Observer  ");
  EXPECT_EQ(RinexText::Field("A name longer than twenty", 20), "A name longer than t");
  EXPECT_EQ(RinexText::Field("two\r\nlines\t", 12), "two  lines  ");  // a setting can't add header lines
  EXPECT_EQ(RinexText::Field("", 3), "   ");

  std::string ids;
  RinexText::AppendSatellite(ids, 'G', 5);
  RinexText::AppendSatellite(ids, 'C', 63);
  RinexText::AppendSatellite(ids, 'J', 1);
  RinexText::AppendSatellite(ids, '?', 213);
  EXPECT_EQ(ids, "G05C63J01?213");
}
