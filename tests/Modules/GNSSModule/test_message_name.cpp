#include <gtest/gtest.h>

#include <string>

#include "GNSS_Message.h"
#include "GNSS_Message_Name.h"
#include "GNSS_NMEAMessage.h"

using Vandra_Module::GNSS_Message_Type;
using Vandra_Module::GNSS_NMEAMessage;
namespace Name = Vandra_Module::GNSS_Message_Name;
using T = GNSS_Message_Type;

// What a filter builds must be what the framers name: the table's type of
// the same kind and id, in text and in the board's log command.
TEST(MessageName, BuiltTypesAreTheTablesTypes) {
  T::Init();
  struct Case {
    T built;
    T::Type kind;
    Vandra::JSON id;
    const char* text;
    const char* log;
  };
  const Case cases[] = {
      {Name::RTCM3(1074), T::RTCM3, 1074, "RTCM1074.B", "RTCM1074B"},
      {Name::RTCM3(999), T::RTCM3, 999, "RTCM999.B", "RTCM999B"},
      {Name::RTCM3(4078), T::RTCM3, 4078, "RTCM4078.B", "RTCM4078B"},
      {Name::Sentence("gpgga"), T::NMEA, "GPGGA", "GPGGA", "GPGGA"},
      {Name::Sentence("GPZDA"), T::NMEA, "GPZDA", "GPZDA", "GPZDA"},
      {Name::Log(140, "rangecmp"), T::Novatel, 140, "RANGECMP.B", "RANGECMPB"},
      {Name::Log(1501, "IonoScin"), T::Novatel, 1501, "IONOSCIN.B", "IONOSCINB"},
      {Name::Binary(T::RTCM2, 59, "rtcm59sm9"), T::RTCM2, 59, "RTCM59SM9.B", "RTCM59SM9B"},
      {Name::Binary(T::CMR, 148, "cmrplus"), T::CMR, 148, "CMRPLUS.B", "CMRPLUSB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.built.type, c.kind);
    EXPECT_EQ(c.built.id, c.id);
    EXPECT_EQ(c.built.toString(), c.text);
    EXPECT_EQ(c.built.toLogString(), c.log);
    EXPECT_EQ(c.built, T(c.kind, c.id));
  }
  EXPECT_EQ(Name::RTCM3Name(1004), "rtcm1004");
  // RTCM 2 message 3 and RTCM 3 message 3 share no name with RTCM 3 1004.
  EXPECT_NE(Name::Binary(T::RTCM2, 3, "rtcm3"), Name::RTCM3(1004));
}

// The receiver tells sentences apart by the id without its talker, so a
// sentence named in lower case must still carry the upper-case id.
TEST(MessageName, SentencesNamedInEitherCaseMatchAnyTalker) {
  const T lower = Name::Sentence("gpgga");
  EXPECT_EQ(lower, Name::Sentence("GPGGA"));
  EXPECT_EQ(lower.abType, T::ABNone);
  EXPECT_TRUE(GNSS_NMEAMessage::isSameType(lower, T(T::NMEA, std::string("GNGGA"))));
  EXPECT_FALSE(GNSS_NMEAMessage::isSameType(lower, T(T::NMEA, std::string("GNRMC"))));
}

TEST(MessageName, LogCommandSpellingReadsBackToItsNumber) {
  T::Init();
  for (const auto& row : T::IDmap()) {
    if (row.first.first != T::RTCM3) continue;
    const int number = row.first.second.To<int>();
    int read = -1;
    EXPECT_TRUE(Name::RTCM3LogNumber(Name::RTCM3(number).toLogString(), read)) << number;
    EXPECT_EQ(read, number);
  }

  const struct {
    const char* text;
    int number;
  } parsed[] = {{"RTCM1074B", 1074}, {"RTCM999B", 999}, {"RTCM0B", 0}, {"RTCM999999999B", 999999999}};
  for (const auto& c : parsed) {
    int read = -1;
    EXPECT_TRUE(Name::RTCM3LogNumber(c.text, read)) << c.text;
    EXPECT_EQ(read, c.number) << c.text;
  }

  const char* const refused[] = {
      "",           "RTCM",          "RTCMB",       "RTCM1074",   "RTCM1074.B",      "rtcm1074b",
      "RTCM1074b",  "RTCM01074B",    "RTCM+1074B",  "RTCM-1B",    "RTCM 1074B",      "RTCM1074BB",
      "RTCM10X4B",  "RTCM59BDSPRCB", "RTCM1819GB",  "XRTCM1074B", "RTCM1000000000B", "RANGECMPB",
  };
  for (const char* text : refused) {
    int read = -1;
    EXPECT_FALSE(Name::RTCM3LogNumber(text, read)) << text;
    EXPECT_EQ(read, -1) << text;
  }
}
