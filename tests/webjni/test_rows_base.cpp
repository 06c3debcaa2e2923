// Codec rows of the antenna and base-station forms, the NTRIP forms, the
// request bytes and the device status, on a bridge object without segments
// (offsets written out by hand): the base position in degrees, minutes and
// seconds, the hemisphere letters, the mode and state flags, the NTRIP
// uploads' intervals, the mount-point list, the passwords behind the mask
// and the signed temperature.

#include "codec_fixture.h"
#include "webjni_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using webjni_test::Codec;

// Each coordinate is an 8-byte double with its hemisphere letter in the byte right behind it: 440
// + 8 = 448 for the longitude, 456 + 8 = 464 for the latitude.
constexpr std::size_t LonAt = 440;
constexpr std::size_t LatAt = 456;
// The argument counts from zero while the form's NtripServeri counts from one, so a form that
// sends "2" is checked at Upload(1) = 6348 + 760 = 7108.
constexpr std::size_t Upload(int i) { return 6348 + 760 * static_cast<std::size_t>(i); }
// Also counted from zero: the form's caster 2 is CasterAt(1) = 10324, and its password 24 bytes
// further on is at 10348.
constexpr std::size_t CasterAt(int i) { return 10284 + 40 * static_cast<std::size_t>(i); }

class BaseRows : public Codec {
 protected:
  double Double(std::size_t offset) { return Get<double>(Cfg() + offset); }
};

// The stored number is degrees times 100 plus decimal minutes. Reading splits off the hundreds as
// degrees and the whole part of the rest as minutes; the fraction times 60 gives the seconds,
// printed with six decimals.
TEST_F(BaseRows, ACoordinateReadsAsDegreesMinutesAndSeconds) {
  struct Case {
    double stored;
    const char* text;
  };
  // 3015.123456 is 30 degrees and 15.123456 minutes, and 0.123456 * 60 = 7.40736 seconds. 9.75 has
  // no hundreds, so it is 0 degrees, 9 minutes and 45 seconds.
  const Case cases[] = {
      {12130.5, "121#30#30.000000"},
      {3015.123456, "30#15#7.407360"},
      {0, "0#0#0.000000"},
      {9.75, "0#9#45.000000"},
      {18000, "180#0#0.000000"},
  };
  // Both coordinates get the same number, so one expected text serves both. A read puts a # in
  // front of every field, the first one included.
  for (const Case& c : cases) {
    Put(Cfg() + LonAt, c.stored);
    Put(Cfg() + LatAt, c.stored);
    EXPECT_EQ(sv._Get("StationPositonLonD # StationPositonLonM # StationPositonLonS", 0), std::string("#") + c.text)
        << c.stored;
    EXPECT_EQ(sv._Get("StationPositonLatD # StationPositonLatM # StationPositonLatS", 0), std::string("#") + c.text)
        << c.stored;
  }
}

// Writing is stepwise: degrees replace the stored number with degrees * 100, minutes are added,
// and seconds are added divided by 60. The 4444 put in first must vanish: 121 * 100 + 30 + 30 / 60
// = 12130.5.
TEST_F(BaseRows, ACoordinateIsBuiltFromItsDegreesOnward) {
  Put(Cfg() + LonAt, 4444.0);
  Store("StationPositonLonD # StationPositonLonM # StationPositonLonS", "121#30#30");
  EXPECT_EQ(Double(LonAt), 12130.5);
  // Three fields write the same double, yet the marks come down to its eight bytes alone.
  EXPECT_EQ(Marked(), Range("config", LonAt, 8));

  // Without the degrees first, the pieces add to what is stored.
  Put(Cfg() + LatAt, 3000.0);
  // 3000 + 5 + 30 / 60 = 3005.5. Sending these two fields again would add to the result instead of
  // repeating it.
  Store("StationPositonLatM # StationPositonLatS", "5#30");
  EXPECT_EQ(Double(LatAt), 3005.5);

  // A form whose degrees come last keeps only the degrees.
  Store("StationPositonLatM # StationPositonLatD", "15#30");
  // The 15 minutes are added to 3005.5 first, then the degrees overwrite the sum with 30 * 100.
  EXPECT_EQ(Double(LatAt), 3000.0);
}

// Reading never shows a third letter: exactly 'E' gives E and everything else W; exactly 'N' gives
// N and everything else S. The comparison is case-sensitive, so 'e' reads as W.
TEST_F(BaseRows, HemisphereLettersReadAsOneOfTwo) {
  struct Case {
    uint8_t stored;
    const char* lon;
    const char* lat;
  };
  const Case cases[] = {
      {'E', "E", "S"}, {'W', "W", "S"}, {'N', "W", "N"}, {'S', "W", "S"}, {' ', "W", "S"}, {0, "W", "S"}, {'e', "W", "S"},
  };
  for (const Case& c : cases) {
    Cfg()[448] = c.stored;
    Cfg()[464] = c.stored;
    EXPECT_EQ(sv._Get("StationPositonLonDirection # StationPositonLatDirection", 0),
              std::string("#") + c.lon + "#" + c.lat)
        << int(c.stored);
  }
  // A write keeps just the first character, so whole words work as well as letters.
  Store("StationPositonLonDirection # StationPositonLatDirection", "West#North");
  EXPECT_EQ(Cfg()[448], 'W');
  EXPECT_EQ(Cfg()[464], 'N');
  EXPECT_EQ(Marked(), (std::set<std::string>{"config+448", "config+464"}));
  // An empty value still counts as a write: it stores a space, not a zero byte, and the read then
  // falls back to W and S.
  Store("StationPositonLonDirection # StationPositonLatDirection", "#");  // both empty
  EXPECT_EQ(Cfg()[448], ' ');
  EXPECT_EQ(sv._Get("StationPositonLonDirection # StationPositonLatDirection", 0), "#W#S");
}

// The flag swaps a single value: stored 2 is shown as 0, and a sent "0" is stored as 2.
// StationMode shows the same word unswapped. Both print it unsigned, so -1 becomes 4294967295.
TEST_F(BaseRows, ModeFlagShowsModeTwoAsZero) {
  struct Read {
    int32_t mode;
    const char* flag;
    const char* mode_text;
  };
  // A stored 0 also shows flag 0, so the flag alone cannot tell mode 0 from mode 2.
  const Read reads[] = {{2, "0", "2"}, {1, "1", "1"}, {3, "3", "3"}, {0, "0", "0"}, {-1, "4294967295", "4294967295"}};
  for (const Read& r : reads) {
    PutInt(412, r.mode);
    EXPECT_EQ(sv._Get("StationModeFlag # StationMode", 0), std::string("#") + r.flag + "#" + r.mode_text) << r.mode;
  }
  struct Write {
    const char* value;
    int32_t stored;
  };
  // The swap goes by the text, not by the number: "0" stores 2, but "00" is converted as a number
  // and stores 0.
  const Write writes[] = {{"0", 2}, {"1", 1}, {"3", 3}, {"2", 2}, {"00", 0}};
  for (const Write& w : writes) {
    // 77 is in none of the rows, so a write that was dropped would show up here.
    PutInt(412, 77);
    Store("StationModeFlag", w.value);
    EXPECT_EQ(Int(412), w.stored) << w.value;
  }
}

// The flag reads 1 for state 2 and 0 for the other states tried. Writing "1" sets state 2, while
// writing "0" leaves the byte alone and marks nothing, so a form sent with the flag off does not
// disturb a state such as 4.
TEST_F(BaseRows, StateFlagCanStartTheBaseButNeverStopIt) {
  for (uint8_t state : {0, 1, 2, 3, 4}) {
    Mon()[120] = state;
    EXPECT_EQ(sv._Get("StationStateFlag # StationState", 0), std::string("#") + (state == 2 ? "1" : "0") + "#" +
                                                                  std::to_string(state));
  }
  Mon()[120] = 4;
  Store("StationStateFlag", "0");
  EXPECT_EQ(Mon()[120], 4);
  EXPECT_TRUE(Marked().empty());
  Store("StationStateFlag", "1");
  EXPECT_EQ(Mon()[120], 2);
  EXPECT_EQ(Marked(), (std::set<std::string>{"monitor+120"}));
}

// The write form and the read form differ in their fields, so the texts are not equal: seconds
// come back with six decimals, and the field without a row leaves an empty place between two #
// signs.
TEST_F(BaseRows, BaseAndAntennaFormsReadWhatTheirWritesStore) {
  Store(sv.FieldsOf("StartBase"), "121#30#30#E#31#0#36#N#45.25#RTCM32#2.5#1");
  EXPECT_EQ(Double(LonAt), 12130.5);
  // 31 * 100 + 0 + 36 / 60 = 3100.6, which has no exact binary form, hence the tolerant
  // comparison; 12130.5 is exact and is compared exactly.
  EXPECT_DOUBLE_EQ(Double(LatAt), 3100.6);
  EXPECT_EQ(Double(472), 45.25);
  EXPECT_EQ(Int(412), 1);
  // The read form shows the base's state flag from the monitor, which the write does not raise to
  // what the expected text needs.
  Mon()[120] = 2;
  // DiffDataType has no row: it reads empty and stores nothing.
  EXPECT_EQ(sv._Get(sv.FieldsOf("base"), 0), "#121#30#30.000000#E#31#0#36.000000#N#45.25#1##2.5#1");

  // The first antenna field keeps nothing of what it is sent and reads as the word null.
  Store(sv.FieldsOf("antenna"), "ignored#GNSS-900 NONE#1.5#2");
  EXPECT_EQ(TextAt(10910), "GNSS-900 NONE");
  EXPECT_EQ(sv._Get(sv.FieldsOf("antenna"), 0), "#null#GNSS-900 NONE#1.5#2");
  // One field takes one value; the surplus after the # is dropped and does not become part of the
  // text.
  Store("StationID", "site-007#more");
  EXPECT_EQ(TextAt(416), "site-007");
}

class NtripRows : public Codec {
 protected:
  // Reads floats of the second upload, the one a form selects with "2".
  std::vector<float> Upload2(std::size_t member, std::size_t n) { return Floats(Upload(1) + member, n); }
};

// A CMR list is copied into the CMR+ array too, so a form without the CMR+ field fills both. When
// the CMR+ field comes later in the same form, it overwrites that copy, which makes the field
// order matter.
TEST_F(NtripRows, CmrIntervalsGoIntoBothArraysUnlessCmrPlusFollows) {
  PutFloats(Upload(1) + 428, {9, 9, 9});
  PutFloats(Upload(1) + 444, {9, 9, 9});
  Store("NtripServeri # NtripServerRtcmCMRInterval", "2#1|5");
  // The lists have two elements. The third float keeps its 9, which shows that the write stops at
  // the list's end.
  EXPECT_EQ(Upload2(428, 3), (std::vector<float>{1, 5, 9}));
  EXPECT_EQ(Upload2(444, 3), (std::vector<float>{1, 5, 9}));
  Store("NtripServeri # NtripServerRtcmCMRInterval # NtripServerRtcmCMRPInterval", "2#2|2#0.5|10");
  EXPECT_EQ(Upload2(428, 2), (std::vector<float>{2, 2}));
  EXPECT_EQ(Upload2(444, 2), (std::vector<float>{0.5f, 10}));
  // The instance given to a read counts from zero, so 1 here is the upload that the form called 2.
  EXPECT_EQ(sv._Get("NtripServerRtcmCMRInterval # NtripServerRtcmCMRPInterval", 1), "#2|2#0.5|10");
  // The first upload is untouched.
  EXPECT_EQ(Floats(Upload(0) + 428, 2), (std::vector<float>{0, 0}));
}

// Surplus values are dropped and missing ones leave their elements as they were: seven values for
// the five-element list at 608 store 1 to 5 and leave the float behind it 0. Reading shows the
// list's full length, so "5|5" in a list of four comes back as "5|5|0|0".
TEST_F(NtripRows, IntervalListsKeepTheirLengths) {
  struct Case {
    const char* name;
    std::size_t at;
    const char* written;
    std::vector<float> stored;  // the array from its first element, one more than the list
    const char* reads;
  };
  const Case cases[] = {
      {"NtripServerRtcm30LocInterval", 608, "1|2|3|4|5|6|7", {1, 2, 3, 4, 5, 0}, "1|2|3|4|5"},
      {"NtripServerRtcm30EphInterval", 656, "1|2|3|4", {1, 2, 3, 0}, "1|2|3"},
      {"NtripServerRtcm30MsmInterval", 720, "1|1|1", {1, 1, 1, 0}, "1|1|1"},
      {"NtripServerRtcmEphInterval", 236, "1|2|3|4|5|6|7", {1, 2, 3, 4, 5, 6, 0}, "1|2|3|4|5|6"},
      {"NtripServerRtcmLocInterval", 284, "5|5", {5, 5, 0, 0, 0}, "5|5|0|0"},
      {"NtripServerRtcmRawInterval", 460, "0.5", {0.5f, 0, 0}, "0.5|0"},
      {"NtripServerRtcmNmeaInterval", 508, "1|1|1|1|1|1|1|1", {1, 1, 1, 1, 1, 1, 1, 0}, "1|1|1|1|1|1|1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store(std::string("NtripServeri # ") + c.name, std::string("5#") + c.written);
    EXPECT_EQ(Floats(Upload(4) + c.at, c.stored.size()), c.stored);
    EXPECT_EQ(sv._Get(c.name, 4), std::string("#") + c.reads);
  }
}

// The type chooses where the intervals go, and it takes effect at once, so it must stand before
// them in the form. Type 6 puts five values at 188. Type 9 has no array: the type byte at 138 is
// the sole mark, and the read gives five zeros.
TEST_F(NtripRows, MsmIntervalsFollowTheUploadsMsmType) {
  Store("NtripServeri # NtripServerRtcmType # NtripServerRtcmMsmInterval", "3#6#2|2|2|2|2");
  EXPECT_EQ(Floats(Upload(2) + 188, 6), (std::vector<float>{2, 2, 2, 2, 2, 0}));
  EXPECT_EQ(sv._Get("NtripServerRtcmMsmInterval", 2), "#2|2|2|2|2");
  Store("NtripServeri # NtripServerRtcmType # NtripServerRtcmMsmInterval", "3#9#1|1|1|1|1");
  EXPECT_EQ(Marked(), (std::set<std::string>{"config+" + std::to_string(Upload(2) + 138)}));
  EXPECT_EQ(sv._Get("NtripServerRtcmMsmInterval", 2), "#0|0|0|0|0");
}

TEST_F(NtripRows, UploadFormReadsPerUploadWithItsStateByte) {
  // The state bytes are not part of the upload records. They lie together in the monitor, one byte
  // per upload from 12924, so both places are filled with values that differ per upload.
  for (int i = 0; i < 5; ++i) {
    Mon()[12924 + i] = static_cast<uint8_t>(10 + i);
    Cfg()[Upload(i) + 1] = 1;
    PutInt(Upload(i) + 68, 2101 + i);
    PutText(Cfg() + Upload(i) + 104, "MP" + std::to_string(i));
  }
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(sv._Get("NtripServeri # NtripServerState # NtripServerEnable # NtripServerCasterPort # "
                      "NtripServerMountPoint",
                      i),
              "#" + std::to_string(i + 1) + "#" + std::to_string(10 + i) + "#1#" + std::to_string(2101 + i) + "#MP" +
                  std::to_string(i));
  // A value without an upload chosen stores nothing.
  Store("NtripServerCasterPort", "9999");
  EXPECT_TRUE(Marked().empty());
  Store(sv.FieldsOf("Set-NTRIP-server"),
        "4#1#1#0#caster.example#2101#me#pw#MOUNT#3#7#1|1|1|1#1|2|3|4|5|6#2|2|2|2|2#1|1#1|1|1|1|1|1|1#5#1|1|1|1|1"
        "#1|1|1#3|3|3#2#1|5#0.5|0.5");  // a 23rd value is dropped
  EXPECT_EQ(TextAt(Upload(3) + 4), "caster.example");
  EXPECT_EQ(Int(Upload(3) + 68), 2101);
  EXPECT_EQ(Floats(Upload(3) + 444, 2), (std::vector<float>{1, 5}));  // from the CMR list
  // The lone 5 between the seven-value and the five-value list is a single byte, stored right
  // ahead of the list at 608.
  EXPECT_EQ(Cfg()[Upload(3) + 604], 5);
}

// The client's values are checked in the configuration straight after the store, while the casters
// need a write-back before the check and a fresh read before they are rendered.
TEST_F(NtripRows, ClientAndCasterForms) {
  Store(sv.FieldsOf("Set-NTRIP-client"), "1#caster.example#2101#rover#pw#MOUNT#2");
  Mon()[122] = 3;
  EXPECT_EQ(sv._Get(sv.FieldsOf("Get-NTRIP-client"), 0),
            std::string("#3#1#caster.example#2101#rover#") + webjni::SecretMask + "#MOUNT#2");
  EXPECT_EQ(TextAt(10150), "caster.example");
  EXPECT_EQ(Int(10216), 2101);

  Store(sv.FieldsOf("Set-NTRIP-caster"), "2#1#2102#user#pw");
  sv._WriteShm();  // the casters are reached through a side copy
  EXPECT_EQ(Cfg()[CasterAt(1)], 1);
  EXPECT_EQ(Int(CasterAt(1) + 4), 2102);
  EXPECT_EQ(TextAt(CasterAt(1) + 8), "user");
  EXPECT_EQ(Cfg()[CasterAt(0)], 0);
  // Loads the side copy again from the configuration, so the read below shows what was written
  // back.
  sv._ReadShm();
  EXPECT_EQ(sv._Get(sv.FieldsOf("Get-NTRIP-caster"), 1), std::string("#2#1#1#2102#user#") + webjni::SecretMask);
}

// There are 200 entries of 64 bytes from monitor offset 124. Reading stops at the first entry that
// starts with a zero, or after the last one, and closes the list with a #. An empty list reads as
// null instead.
TEST_F(NtripRows, MountPointsEndAtTheFirstEmptyEntry) {
  auto entry = [&](int k) { return Mon() + 124 + 64 * k; };
  EXPECT_EQ(sv._Get("$Get-NTRIPPoint", 0), "#null");
  PutText(entry(0), "A");
  PutText(entry(1), "B");
  PutText(entry(3), "D");  // behind an empty entry
  EXPECT_EQ(sv._Get("$Get-NTRIPPoint", 0), "#A#B#");
  // Every entry filled to its 64 bytes, without a zero.
  for (int k = 0; k < 200; ++k) {
    std::string name = "MP" + std::to_string(k);
    // The padding fills the entry to its last byte, so the reader must stop at 64 characters by
    // itself. Behind entry 199, at 124 + 12800 = 12924, the uploads' state bytes begin.
    name.resize(64, 'x');
    std::memcpy(entry(k), name.data(), 64);
  }
  const std::string all = sv._Get("$Get-NTRIPPoint", 0);
  // 200 names with a # before each, plus the closing one.
  EXPECT_EQ(std::count(all.begin(), all.end(), '#'), 201);
  // The last 66 characters are a #, the 64 of the name (five of MP199 and 59 of padding) and the
  // closing #.
  EXPECT_EQ(all.substr(all.size() - 66), "#MP199" + std::string(59, 'x') + "#");
  Store("$Get-NTRIPPoint", "X#Y");
  EXPECT_TRUE(Marked().empty());
  // Any value triggers the clearing, here a space; all 200 * 64 = 12800 bytes are marked, not just
  // the entries in use.
  Store("$Clear-NTRIPPoint", " ");
  EXPECT_EQ(Marked(), Range("monitor", 124, 12800));
  EXPECT_EQ(sv._Get("$Get-NTRIPPoint", 0), "#null");
}

// A form sends back what it was shown, so the mask itself must not be stored as a password: it
// leaves the old one in place. An unset password reads empty and not as the mask, so the page can
// tell the two apart.
TEST_F(NtripRows, PasswordsShowAsTheMaskAndSurviveIt) {
  struct Case {
    const char* fields;  // an index field first where the record needs one
    const char* index;
    std::size_t at;
  };
  const Case cases[] = {
      {"NtripServeri # NtripServerUserPwd", "3", Upload(2) + 88},
      {"NtripCasteri # NtripCasterUserPwd", "2", CasterAt(1) + 24},
      {"NtripClientUserPwd", nullptr, 10236},
  };
  const std::string mask = webjni::SecretMask;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    const std::string prefix = c.index != nullptr ? std::string(c.index) + "#" : "";
    // The form's index counts from one, the read's instance from zero: "3" is instance 2, which is
    // Upload(2).
    const int instance = c.index != nullptr ? std::stoi(c.index) - 1 : 0;
    const std::string rendered_prefix = c.index != nullptr ? "#" + std::string(c.index) : "";
    PutText(Cfg() + c.at, "");
    // The caster row is rendered from its side copy, so a text put straight into the configuration
    // has to be loaded first. The write-backs further down serve the opposite direction.
    sv._ReadShm();
    EXPECT_EQ(sv._Get(c.fields, instance), rendered_prefix + "#");
    PutText(Cfg() + c.at, "old-secret");
    sv._ReadShm();
    EXPECT_EQ(sv._Get(c.fields, instance), rendered_prefix + "#" + mask);
    Store(c.fields, prefix + mask);
    sv._WriteShm();
    EXPECT_EQ(TextAt(c.at), "old-secret");
    Store(c.fields, prefix + "new-secret");
    sv._WriteShm();
    EXPECT_EQ(TextAt(c.at), "new-secret");
  }
}

class RequestRows : public Codec {};

// The number is cut to one byte: 256 is stored as 0, which for a request byte means that nothing
// is raised. Reading is unsigned, so 255 does not show as -1.
TEST_F(RequestRows, RequestBytesStoreTheirLowEightBits) {
  struct Case {
    const char* name;
    std::size_t at;
  };
  const Case cases[] = {
      {"CleanEphState", 40}, {"ResumeState", 41},     {"Restart", 42},      {"Shutdown", 43},
      {"USBMassState", 60},  {"FormatIntState", 61},  {"FormatExtState", 62}, {"GetCurPositionState", 63},
      {"UpdateFirmware", 12931}, {"UpdatePanel", 12932}, {"UpdateOEM", 12933}, {"CBUProgress", 12958},
      {"GetNtripSourceTable", 123}, {"NtripClientState", 122},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store(c.name, "1");
    EXPECT_EQ(Mon()[c.at], 1);
    EXPECT_EQ(Marked(), (std::set<std::string>{"monitor+" + std::to_string(c.at)}));
    EXPECT_EQ(sv._Get(c.name, 0), "#1");
    Store(c.name, "256");
    EXPECT_EQ(Mon()[c.at], 0);
    Mon()[c.at] = 255;
    EXPECT_EQ(sv._Get(c.name, 0), "#255");
  }
}

TEST_F(RequestRows, TheWebApplicationsStartIsAWholeWordThatReadsEmpty) {
  // All four bytes start as 0xFF, so a write of the low byte alone would leave a value other than
  // 1.
  Put(Mon(), int32_t{-1});
  Store("JavaStartState", "1");
  EXPECT_EQ(Get<int32_t>(Mon()), 1);
  EXPECT_EQ(Marked(), Range("monitor", 0, 4));
  EXPECT_EQ(sv._Get("JavaStartState", 0), "#");
}

// The rows differ in signedness: the word at 4 prints -5, while -1 at 16 prints as 4294967295.
// Floats print with six significant digits, so 2345678 becomes 2.34568e+06. The run time is
// unsigned; 4000000000 would not fit a signed word.
TEST_F(RequestRows, DeviceStatusRendersAndDropsWrites) {
  Put(Mon() + 4, int32_t{-5});
  Put(Mon() + 8, 12.25f);
  Put(Mon() + 12, int32_t{87});
  Put(Mon() + 16, int32_t{-1});
  Put(Mon() + 20, 30436.f);
  Put(Mon() + 24, 2048.5f);
  Put(Mon() + 28, 2345678.f);
  Put(Mon() + 32, 0.00001f);
  Put(Mon() + 12960, uint32_t{4000000000u});
  PutInt(432, 1);
  EXPECT_EQ(sv._Get(sv.FieldsOf("workStatus"), 0),
            "#1#0#-5#4294967295#12.25#87#30436#2048.5#2.34568e+06#1e-05#4000000000");
  Store("Temperature # BatteryVoltage # BatteryPower # PowerSupply # IntAllSpace # IntFreeSpace # ExtAllSpace # "
        "ExtFreeSpace # RunTime",
        "1#1#1#1#1#1#1#1#1");
  EXPECT_TRUE(Marked().empty());
  EXPECT_EQ(Get<int32_t>(Mon() + 4), -5);
}

}  // namespace
