#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <set>
#include <type_traits>

#include "Vandra_Result.h"
#include "Vandra_Units.h"
#include "Vandra_Utilities.h"

using namespace Vandra::Units_of_Information_Literals;
using namespace Vandra::Units_of_Time_Literals;
using Vandra::Utilities_Units::HumanSize;

TEST(Units, ByteLiteralsInPowersOf1000And1024) {
  static_assert(std::is_same<decltype(1_kB), std::uint64_t>::value, "byte counts are unsigned 64-bit");
  static_assert(std::is_same<decltype(2.5_kB), std::uint64_t>::value, "byte counts are unsigned 64-bit");
  EXPECT_EQ(1_Byte, 1u);
  EXPECT_EQ(3_Bytes, 3u);
  EXPECT_EQ(1_kB, 1000u);
  EXPECT_EQ(100_MB, 100000000u);  // the log files' byte limit
  EXPECT_EQ(1_GB, 1000000000u);
  EXPECT_EQ(1_TB, 1000000000000u);
  EXPECT_EQ(1_PB, 1000000000000000u);
  EXPECT_EQ(1_KB, 1024u);  // _KB is the binary kilobyte
  EXPECT_EQ(1_KiB, 1024u);
  EXPECT_EQ(1_MiB, 1048576u);
  EXPECT_EQ(1_GiB, 1073741824u);
  EXPECT_EQ(1_TiB, 1099511627776u);
  EXPECT_EQ(1_PiB, 1125899906842624u);
  EXPECT_EQ(2.5_kB, 2500u);
  EXPECT_EQ(1.5_KiB, 1536u);
  EXPECT_EQ(0.5_MiB, 524288u);
  EXPECT_EQ(1.9999_kB, 1999u);  // truncated toward zero
  // 64-bit on every target: a 4 GiB card size does not wrap on the board.
  EXPECT_EQ(4_GiB, 4294967296u);
}

TEST(Units, DurationLiteralsInSeconds) {
  static_assert(std::is_same<decltype(500_ms), double>::value, "_ms gives fractions of a second");
  static_assert(std::is_same<decltype(1.5_s), std::uint64_t>::value, "_s gives whole seconds");
  EXPECT_DOUBLE_EQ(500_ms, 0.5);
  EXPECT_DOUBLE_EQ(1.5_ms, 0.0015);
  EXPECT_EQ(1_s, 1u);
  EXPECT_EQ(60_sec, 60u);
  EXPECT_EQ(1.5_s, 1u);
  EXPECT_EQ(0.9_s, 0u);
  EXPECT_EQ(1_min, 60u);
  EXPECT_EQ(0.5_min, 30u);
  EXPECT_EQ(1_hour, 3600u);
  EXPECT_EQ(1.5_hour, 5400u);
  EXPECT_EQ(1_day, 86400u);
  EXPECT_EQ(0.5_day, 43200u);
  EXPECT_EQ(1_week, 604800u);
  EXPECT_EQ(2.0_week, 1209600u);
}

TEST(Units, HumanSizeSwitchesAtPowersOf1000) {
  struct Case {
    std::uint64_t n;
    const char* want;
  };
  const Case cases[] = {
      {0, "0 Byte"},           {1, "1 Byte"},          {2, "2 Bytes"},
      {1023, "1023 Bytes"},    {1024, "1.00 KB"},      {1536, "1.50 KB"},
      {999999, "976.56 KB"},   {1000000, "0.95 MB"},   {999999999, "953.67 MB"},
      {1000000000, "0.93 GB"}, {1_TiB, "1024.00 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(HumanSize(c.n), c.want) << c.n;
}

TEST(Result, TextOnSuccessNothingOnFailure) {
  using Vandra::VandraResult::Err;
  using Vandra::VandraResult::Ok;
  using Vandra::VandraResult::Result;
  using Vandra::VandraResult::ResVal;

  Result<std::string, void> found = Ok<std::string>(ResVal<std::string>("192.0.2.7"));
  EXPECT_TRUE(found.isOk());
  EXPECT_FALSE(found.isErr());
  EXPECT_EQ(found.get(), "192.0.2.7");

  Result<std::string, void> missing = Err<void>();
  EXPECT_FALSE(missing.isOk());
  EXPECT_TRUE(missing.isErr());
  EXPECT_EQ(missing.get(), "");

  // Copies keep their own payload.
  Result<std::string, void> copy = found;
  copy = missing;
  EXPECT_TRUE(copy.isErr());
  EXPECT_EQ(found.get(), "192.0.2.7");
}

namespace {
Vandra::VandraResult::Result<void, std::string> Step(int which) {
  using namespace Vandra::VandraResult;
  if (which == 0) return Ok<void>();
  if (which == 1) return "disk full";  // a failure is its reason text
  return Err<std::string>(std::string("unzip failed"));
}
}  // namespace

TEST(Result, NothingOnSuccessReasonOnFailure) {
  EXPECT_FALSE(Step(0).isErr());
  EXPECT_EQ(Step(0).getErr(), "");
  EXPECT_TRUE(Step(1).isErr());
  EXPECT_EQ(Step(1).getErr(), "disk full");
  EXPECT_TRUE(Step(2).isErr());
  EXPECT_EQ(Step(2).getErr(), "unzip failed");
}

TEST(Utilities, ToIntReadsLikeAtoiWithoutOverflow) {
  struct Case {
    const char* text;
    int want;
  };
  const Case cases[] = {
      {"42abc", 42},   {" -7", -7},     {"abc", 0},  {"", 0},  {"+5", 5}, {"\t\n12 3", 12},
      {"- 1", 0},      {"0x10", 0},     {"2147483647", 2147483647},
      {"99999999999999999999", 2147483647},  // clamped, not undefined
      {"-99999999999", -2147483647 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Vandra::Utilities::toInt(c.text), c.want) << "'" << c.text << "'";
}

TEST(Utilities, ToStringPrecision16) {
  using Vandra::Utilities::toString;
  EXPECT_EQ(toString(-12), "-12");
  EXPECT_EQ(toString(123456789012345LL), "123456789012345");
  EXPECT_EQ(toString(2.0), "2");
  EXPECT_EQ(toString(0.1), "0.1");
  EXPECT_EQ(toString(1e20), "1e+20");
  EXPECT_EQ(toString(3.14159, 2), "3.14");
  EXPECT_EQ(toString(3.14159, 0), "3");
  EXPECT_EQ(toString(-0.5, 3), "-0.500");
  // The stream's own text for the edges: limits, signed zero, no number,
  // and a fixed form longer than any small buffer.
  auto general = [](auto v) {
    std::ostringstream out;
    out << std::setprecision(16) << v;
    return out.str();
  };
  for (int v : {INT_MIN, INT_MAX, 0}) EXPECT_EQ(toString(v), general(v)) << v;
  for (long long v : {LLONG_MIN, LLONG_MAX}) EXPECT_EQ(toString(v), general(v)) << v;
  for (double v : {-0.0, 1e-310, DBL_MAX, -DBL_MAX, HUGE_VAL, -HUGE_VAL, std::nan(""), 123456.78901234567})
    EXPECT_EQ(toString(v), general(v)) << v;
  std::ostringstream fixed;
  fixed << std::fixed << std::setprecision(3) << 1e300;
  EXPECT_EQ(toString(1e300, 3), fixed.str());
}

// A float is written as the shortest text that reads back as that float,
// and taken out of single precision as the double of that text.
TEST(Utilities, SinglePrecisionValuesAreTheirShortestText) {
  using Vandra::Utilities::FromSingle;
  using Vandra::Utilities::toString;
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {1.6f, "1.6"},         {0.1f, "0.1"},      {-0.1f, "-0.1"},         {964.4083f, "964.4083"},
      {2.0f, "2"},           {0.0f, "0"},        {1.0f / 3.0f, "0.33333334"}, {16777216.0f, "16777216"},
      {FLT_MAX, "3.4028235e+38"}, {1e-45f, "1e-45"}, {HUGE_VALF, "inf"},
      // The general form of any number: whole tens are no exponents.
      {30.0f, "30"},         {1.5e10f, "15000000000"}, {0.0001f, "0.0001"}, {1e-5f, "1e-05"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toString(c.value), c.text);
    EXPECT_EQ(std::strtof(toString(c.value).c_str(), nullptr), c.value) << c.text;
  }
  EXPECT_EQ(FromSingle(1.6f), 1.6);
  EXPECT_EQ(FromSingle(964.4083f), 964.4083);
  EXPECT_EQ(static_cast<float>(FromSingle(1.0f / 3.0f)), 1.0f / 3.0f);
  // Every float of a wide sweep reads back from its text.
  for (float v = 1e-7f; v < 1e9f; v *= 1.37f) ASSERT_EQ(std::strtof(toString(v).c_str(), nullptr), v) << v;
}

// A display text shows no more than its decimals, and no trailing zeros.
TEST(Utilities, DisplayTextRoundsToItsDecimals) {
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {964.4083000000001, 4, "964.4083"}, {10.5, 4, "10.5"}, {10.0, 4, "10"}, {-0.00004, 4, "0"},
      {-12.34567, 4, "-12.3457"},         {0.99996, 4, "1"}, {1234.6, 0, "1235"}, {7.26, 1, "7.3"},
  };
  for (const auto& c : cases) EXPECT_EQ(Vandra::Utilities::DisplayText(c.value, c.decimals), c.text) << c.value;
}

TEST(Utilities, UptimeIsPositive) { EXPECT_GT(Vandra::Utilities::GetSystemUptime(), 0); }

TEST(Random, StaysOnTheStepGridWithBothEnds) {
  Vandra::Random::Init();
  std::set<int> seen;
  for (int i = 0; i < 20000; ++i) {
    const int v = Vandra::Random::Get(1000, 9999, 1);
    ASSERT_GE(v, 1000);
    ASSERT_LE(v, 9999);
    seen.insert(v);
  }
  EXPECT_GT(seen.size(), 5000u);

  std::set<int> grid;
  for (int i = 0; i < 1000; ++i) grid.insert(Vandra::Random::Get(0, 10, 5));
  EXPECT_EQ(grid, (std::set<int>{0, 5, 10}));

  std::set<int> open_top;  // max not on the grid: the largest value below it
  for (int i = 0; i < 1000; ++i) open_top.insert(Vandra::Random::Get(0, 9, 5));
  EXPECT_EQ(open_top, (std::set<int>{0, 5}));

  // Arguments outside the contract must not divide by zero.
  EXPECT_EQ(Vandra::Random::Get(5, 1, 1), 5);
  EXPECT_EQ(Vandra::Random::Get(0, 10, 0), 0);
  const int wide = Vandra::Random::Get(-2147483647 - 1, 2147483647, 1);  // no int overflow (UBSan)
  EXPECT_LE(wide, 2147483647);
}
