#include <gtest/gtest.h>

#include <string>

#include "T820Pro_HTTPServer.h"

using M = Vandra_Module::T820Pro_HTTPServerModule;

namespace {

struct GGACase {
  double value;
  char hemisphere;
  const char* text;
};

struct DegreeCase {
  double degrees;
  const char* latitude;
  const char* longitude;
};

}  // namespace

// NMEA ddmm.mmmm values: degrees from the hundreds, minutes below them, the
// fraction of a minute as seconds; a letter that is no hemisphere prints
// as a blank.
TEST(DegreeFormat, GGAValues) {
  const GGACase cases[] = {
      {3150.7821, 'N', "31\xC2\xB0 50' 46.926000\" N"},
      {0.0, 'N', "0\xC2\xB0 0' 0.000000\" N"},
      {3150.7821, 'x', "31\xC2\xB0 50' 46.926000\"  "},
      {5.25, 'n', "0\xC2\xB0 5' 15.000000\" n"},
      {12130.5, 'E', "121\xC2\xB0 30' 30.000000\" E"},
      {12130.5, 'w', "121\xC2\xB0 30' 30.000000\" w"},
      {12130.5, '\0', "121\xC2\xB0 30' 30.000000\"  "},
  };
  for (const GGACase& c : cases)
    EXPECT_EQ(M::GGA_degree_toString(c.value, c.hemisphere), c.text) << c.value << " " << c.hemisphere;
}

// Decimal degrees: the seconds are what is left below the whole minute;
// negative angles print their size with the southern or western letter.
TEST(DegreeFormat, DecimalDegrees) {
  EXPECT_EQ(M::Degree_toString(30.5125, 'N'), "30\xC2\xB0 30' 45.000000\" N");
  const DegreeCase cases[] = {
      {-0.5, "0\xC2\xB0 30' 0.000000\" S", "0\xC2\xB0 30' 0.000000\" W"},
      {121.0, "121\xC2\xB0 0' 0.000000\" N", "121\xC2\xB0 0' 0.000000\" E"},
      {0.0, "0\xC2\xB0 0' 0.000000\" N", "0\xC2\xB0 0' 0.000000\" E"},
      {-33.8625, "33\xC2\xB0 51' 45.000000\" S", "33\xC2\xB0 51' 45.000000\" W"},
  };
  for (const DegreeCase& c : cases) {
    EXPECT_EQ(M::Latitude_Degree_toString(c.degrees), c.latitude) << c.degrees;
    EXPECT_EQ(M::Longitude_Degree_toString(c.degrees), c.longitude) << c.degrees;
  }
}
