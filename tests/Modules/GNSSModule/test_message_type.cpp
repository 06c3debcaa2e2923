/*
 * Checks how a GNSS_Message_Type gets its name and suffix kind. A kind and id are looked up in the
 * static table that Init fills, a four-argument constructor takes the name directly, and Parse
 * reads the text form back. Equality, hash and order rest on name and suffix kind, so a parsed
 * filter matches a framed message though their ids differ. Tests that look up rows call Init
 * first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "GNSS_Message.h"

using Vandra_Module::GNSS_Message_Type;
using T = GNSS_Message_Type;

TEST(MessageType, TableHoldsTheVocabulary) {
  T::Init();
  std::map<T::Type, int> perKind;
  for (const auto& entry : T::IDmap()) ++perKind[entry.first.first];
  // The six counts below add up to 109 (21+39+32+7+2+8), so a row of another kind would break the
  // total.
  EXPECT_EQ(T::IDmap().size(), 109u);
  EXPECT_EQ(perKind[T::NMEA], 21);
  EXPECT_EQ(perKind[T::RTCM3], 39);
  EXPECT_EQ(perKind[T::Novatel], 32);
  EXPECT_EQ(perKind[T::BINEX], 7);
  EXPECT_EQ(perKind[T::CMR], 2);
  EXPECT_EQ(perKind[T::RTCM2], 8);

  struct Case { T::Type kind; Vandra::JSON id; const char* text; };
  const Case cases[] = {
      {T::Novatel, 140, "RANGECMP.B"},   {T::Novatel, 1122, "GALEPHEMERIS.B"}, {T::Novatel, 71, "BD2EPHEM.B"},
      {T::Novatel, 1336, "QZSSEPHEMERIS.B"}, {T::Novatel, 123, "METEODATAP.B"}, {T::Novatel, 1697, "B2BRAWNAVSUBFRAME.B"},
      {T::Novatel, 149, ".B"},            {T::CMR, 147, "CMRREF.B"},          {T::CMR, 148, "CMRPLUS.B"},
      {T::RTCM2, 3, "RTCM3.B"},           {T::RTCM2, 59, "RTCM59SM9.B"},      {T::RTCM2, 42, "RTCM42GPS.B"},
      {T::RTCM3, 1077, "RTCM1077.B"},     {T::RTCM3, 4078, "RTCM4078.B"},     {T::NMEA, "GPGGA", "GPGGA"},
      {T::NMEA, "RPIACC", "RPIACC"},      {T::BINEX, 112, "BINEX7F05DATA.B"},
  };
  for (const auto& c : cases) EXPECT_EQ(T(c.kind, c.id).toString(), c.text) << c.id.dumpMinify();

  // Same name, same type for filters, even under different ids.
  EXPECT_EQ(T(T::Novatel, 106), T(T::Novatel, 108));
  EXPECT_EQ(T(T::RTCM2, 18), T(T::RTCM2, 19));
  EXPECT_EQ(T(T::Novatel, 149), T(T::Novatel, 150));
  EXPECT_NE(T(T::Novatel, 149), T(T::Novatel, 9999));  // ABBinary "" against ABUnknown ""
  EXPECT_NE(T(T::RTCM2, 3).toString(), T(T::RTCM3, 1004).toString());
}

// A miss still yields a usable value: the kind and id are kept, only the name stays empty. A
// lookup that inserted on a miss would add 1000 rows in the loop below.
TEST(MessageType, UnknownIdsAreNamedEmptyWithoutGrowingTheTable) {
  T::Init();
  const size_t before = T::IDmap().size();
  const T gngga(T::NMEA, "GNGGA");
  EXPECT_EQ(gngga.name, "");
  EXPECT_EQ(gngga.abType, T::ABUnknown);
  EXPECT_EQ(gngga.type, T::NMEA);
  EXPECT_EQ(gngga.id, Vandra::JSON("GNGGA"));
  // A floating id is another key than the integral row.
  EXPECT_EQ(T(T::RTCM3, 1004.0).abType, T::ABUnknown);
  EXPECT_EQ(T(T::RTCM3, 1004).name, "RTCM1004");
  // Noise on the line (every unknown log number) must not fill the table.
  for (int id = 20000; id < 21000; ++id) (void)T(T::Novatel, id);
  EXPECT_EQ(T::IDmap().size(), before);
  // Unknown types of any kind are all the same.
  EXPECT_EQ(T(T::Novatel, 9999), T(T::RTCM3, 77));
}

TEST(MessageType, DirectConstructionAndTextForms) {
  T::Init();
  // The name is given in lower case and stored in upper case; without that it would not equal the
  // table's type.
  const T direct(T::Novatel, 140, "rangecmp", T::ABBinary);
  EXPECT_EQ(direct.name, "RANGECMP");
  EXPECT_EQ(direct, T(T::Novatel, 140));
  EXPECT_EQ(direct.toString(), "RANGECMP.B");
  EXPECT_EQ(direct.toLogString(), "RANGECMPB");
  EXPECT_EQ(T(T::NMEA, "GPGGA").toLogString(), "GPGGA");

  struct Case { const char* text; const char* name; T::ABType ab; const char* back; };
  // A dot starts the suffix, and only a known one is printed again. In "A.B.C" the rest after the
  // first dot is no known suffix, so the value becomes ABUnknown and prints as "A".
  const Case cases[] = {
      {"rangecmp.b", "RANGECMP", T::ABBinary, "RANGECMP.B"}, {"GPGGA", "GPGGA", T::ABNone, "GPGGA"},
      {"GPGGA.A", "GPGGA", T::ABAscii, "GPGGA.A"},           {"X.Y", "X", T::ABUnknown, "X"},
      {"A.B.C", "A", T::ABUnknown, "A"},                     {"", "", T::ABNone, ""},
  };
  for (const auto& c : cases) {
    const T p = T::Parse(c.text);
    EXPECT_EQ(p.name, c.name) << c.text;
    EXPECT_EQ(p.abType, c.ab) << c.text;
    EXPECT_EQ(p.type, T::Unknown) << c.text;
    EXPECT_TRUE(p.id.IsNull()) << c.text;
    EXPECT_EQ(p.toString(), c.back) << c.text;
  }
  EXPECT_EQ(T::Parse("rangecmp.b"), T(T::Novatel, 140));
  // Equal values must hash alike, or unordered containers would miss a parsed filter.
  EXPECT_EQ(std::hash<T>()(T::Parse("rangecmp.b")), std::hash<T>()(T(T::Novatel, 140)));
}

// Suffix kind outranks name: "ZZZ" with ABUnknown sorts before "AAA" with ABNone, and "BBB" with
// ABNone before "A" with ABBinary. Names decide only within one suffix kind.
TEST(MessageType, OrderIsSuffixKindThenName) {
  const T unknown(T::Unknown, Vandra::JSON(), "ZZZ", T::ABUnknown);
  const T none(T::NMEA, "GPGGA", "AAA", T::ABNone);
  const T noneLater(T::NMEA, "GPGGB", "BBB", T::ABNone);
  const T binary(T::Novatel, 1, "A", T::ABBinary);
  EXPECT_LT(unknown, none);
  EXPECT_LT(none, noneLater);
  EXPECT_LT(noneLater, binary);
  EXPECT_FALSE(binary < unknown);
  // Ordered containers need a strict order, in which no value is less than itself.
  EXPECT_FALSE(none < none);
}
