// The OEM-board unit's helpers: NMEA field index, field access and checksum,
// the time helpers, the thread starters and the path of an open stream.

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "GNSSFrames.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "sharememory.h"
#include "shm_accessors.h"
#include "tesrik_oem.h"

namespace {

// A copy of `text` in a heap buffer of exactly its length plus the
// terminator, so that any read past the terminator is caught.
std::unique_ptr<char[]> Exact(const std::string& text) {
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

// NMEA sentence without its line end.
std::string Sentence(const std::string& body) {
  // The shared builder ends a sentence with a two-character line end. Cutting it leaves the two
  // checksum digits as the last characters, which the tests below slice off, replace or locate by
  // counting from the end.
  const std::string s = station_test::NMEASentence(body);
  return s.substr(0, s.size() - 2);
}

std::string Lower(std::string s) {
  // The inner cast matters where char is signed: tolower() is undefined for negative values other
  // than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Three results are pinned: 0 for a matching checksum, 1 for a mismatch or malformed text, and 255
// for a null pointer, so null stays distinguishable from a bad sentence.
TEST(NmeaHelpers, Checksum) {
  const std::string gga = Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
  const std::string zda = Sentence("GPZDA,201530.00,04,07,2002,00,00");  // checksum "60": digits only
  std::string changed = gga;
  // Index 10 is the '5' of "123519". Only the body changes, so the old checksum digits no longer
  // match it.
  changed[10] = '6';
  // The body is 6 + 248 = 254 characters. With '$' at index 0 it fills indexes 1 to 254 and puts
  // '*' at 255, the last place where it is still found. One more 'A' moves '*' to 256 and the
  // sentence is rejected.
  const std::string long254 = Sentence("GPTXT," + std::string(248, 'A'));  // 254 characters before '*'
  const std::string long255 = Sentence("GPTXT," + std::string(249, 'A'));
  ASSERT_EQ(long254.find('*'), 255u);
  const struct {
    const char* what;
    std::string sentence;
    int result;
  } cases[] = {
      {"upper-case digits", gga, 0},
      {"lower-case digits", gga.substr(0, gga.size() - 2) + Lower(gga.substr(gga.size() - 2)), 0},
      {"decimal digits", zda, 0},
      {"one character changed", changed, 1},
      {"wrong checksum", gga.substr(0, gga.size() - 1) + (gga.back() == '0' ? "1" : "0"), 1},
      {"without '*'", gga.substr(0, gga.find('*')), 1},
      {"'*' then the end", "$GPGGA,1*", 1},
      {"one digit after '*'", gga.substr(0, gga.size() - 1), 1},
      {"empty", "", 1},
      {"254 characters", long254, 0},
      {"255 characters: '*' out of reach", long255, 1},
      {"line end kept", station_test::NMEASentence("GPGSA,A,3"), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Calc_NmeaMsg_CheckSum(Exact(c.sentence).get()), c.result) << c.what;
  EXPECT_EQ(Calc_NmeaMsg_CheckSum(nullptr), 255);
}

TEST(NmeaHelpers, FieldIndexAndAccess) {
  const std::string gga = Sentence("GPGGA,123519,4807.038,N,,E");
  const std::string checksum = gga.substr(28);
  // The index call changes its input: each separator becomes a terminator, so that fields can be
  // read as C strings. That is why it gets a writable copy while `gga` stays intact for the length
  // checks.
  auto buffer = Exact(gga);
  unsigned char positions[32];
  // Filled with a non-zero pattern so that the loop below proves that the unused entries are
  // cleared, not just left at zero by luck.
  std::memset(positions, 0xFF, sizeof positions);
  EXPECT_EQ(Creat_NmeaComma_Index(buffer.get(), positions), static_cast<int>(gga.size()));
  // Offsets of the five commas and, last, of the '*' at 27. Because '*' counts as a separator, the
  // checksum digits can be read as field 6, starting at offset 28.
  const unsigned char expected[] = {6, 13, 22, 24, 25, 27};
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(positions[i], i < 6 ? expected[i] : 0) << i;
  const struct {
    int n;
    const char* field;
  } fields[] = {
      {0, "$GPGGA"}, {1, "123519"}, {2, "4807.038"}, {4, ""}, {5, "E"}, {6, checksum.c_str()},
      {7, ""},  // beyond the last field: empty, not the address field
      {31, ""}, {32, "$GPGGA"}, {-1, "$GPGGA"}, {200, "$GPGGA"},
  };
  // Field n starts one past separator n - 1: field 2 follows the comma at 13 and so begins at 14.
  // Numbers outside 0 to 31 fall back to the start of the buffer, and the two bounds checks
  // require every returned pointer to stay within the text or on its terminator.
  for (const auto& f : fields) {
    const char* p = NmeaMsg_Parameter_Extract(buffer.get(), positions, f.n);
    EXPECT_GE(p, buffer.get()) << f.n;
    EXPECT_LE(p, buffer.get() + gga.size()) << f.n;
    EXPECT_STREQ(p, f.field) << f.n;
  }

  // 40 separators: 32 are recorded, all are cut.
  std::string many = "$GPXXX";
  for (int i = 1; i <= 40; ++i) many += "," + std::to_string(i);
  auto manyBuffer = Exact(many);
  EXPECT_EQ(Creat_NmeaComma_Index(manyBuffer.get(), positions), static_cast<int>(many.size()));
  EXPECT_STREQ(NmeaMsg_Parameter_Extract(manyBuffer.get(), positions, 1), "1");
  // Field 31 reads "31" only because the 32nd separator, which follows it, was cut as well.
  EXPECT_STREQ(NmeaMsg_Parameter_Extract(manyBuffer.get(), positions, 31), "31");
  // Field 32 is refused although 32 positions were recorded: the field number itself must stay
  // below 32.
  EXPECT_STREQ(NmeaMsg_Parameter_Extract(manyBuffer.get(), positions, 32), "$GPXXX");
  // The search covers the full original length, past the terminators now inside the text, so a
  // comma left after the 32nd would be found.
  EXPECT_EQ(std::memchr(manyBuffer.get(), ',', many.size()), nullptr);
}

// Positions are stored in unsigned char, so 255 is the highest offset an entry can hold. That is
// also the last index of a 256-character sentence, the longest one accepted.
TEST(NmeaHelpers, SentenceLengthLimit) {
  unsigned char positions[32];
  // 256 characters are taken; one more is too long and left as it is.
  const std::string fits = "$GP," + std::string(252, 'x');
  auto a = Exact(fits);
  EXPECT_EQ(Creat_NmeaComma_Index(a.get(), positions), 256);
  EXPECT_EQ(positions[0], 3);
  const std::string over = "$GP," + std::string(253, 'x');
  auto b = Exact(over);
  std::memset(positions, 0xFF, sizeof positions);
  // A refused sentence returns 0, yet the position table is still cleared, so positions from an
  // earlier sentence can't be applied to this text.
  EXPECT_EQ(Creat_NmeaComma_Index(b.get(), positions), 0);
  EXPECT_EQ(std::string(b.get()), over);
  for (unsigned char p : positions) EXPECT_EQ(p, 0);
  // A short sentence in a short buffer whose byte 256 does not exist.
  auto c = Exact("$GPZDA,1*00");
  EXPECT_EQ(Creat_NmeaComma_Index(c.get(), positions), 11);
  EXPECT_EQ(Creat_NmeaComma_Index(nullptr, positions), 0);
}

// The week's stamp is (week - 1) * 604800 plus the whole seconds of GpsMs, and the second of the
// day is those seconds modulo 86400. For week 2000 and 345600500 ms: 1208995200 + 345600 =
// 1209340800, exactly four days into the week, hence second 0. Week 0 gives a negative stamp.
TEST(TimeHelpers, GpsTimeOfTheSatelliteBlock) {
  static NmeaInfo record;
  shared_nmea = &record;
  auto setTime = [](uint16_t week, uint32_t ms) {
    M925Message block{};
    block.GpsWeek = week;
    block.GpsMs = ms;
    FirmwareSetM925MessageParameter(&block);
  };
  const struct {
    uint16_t week;
    uint32_t ms;
    int second;
    int64_t stamp;
  } cases[] = {
      {2000, 0, 0, 1999LL * 604800},
      {2000, 999, 0, 1999LL * 604800},
      {2000, 3723000, 3723, 1999LL * 604800 + 3723},
      {2000, 86399999, 86399, 1999LL * 604800 + 86399},
      {2000, 86400000, 0, 1999LL * 604800 + 86400},
      {2000, 345600500, 0, 1209340800},
      {2000, 604799999, 86399, 1999LL * 604800 + 604799},
      {0, 1000, 1, -604800 + 1},
      {65535, 0, 0, 65534LL * 604800},  // beyond 32 bits
  };
  for (const auto& c : cases) {
    setTime(c.week, c.ms);
    EXPECT_EQ(GetCurSec(), c.second) << c.week << "/" << c.ms;
    EXPECT_EQ(GetCurTimeStamp(), c.stamp) << c.week << "/" << c.ms;
  }
  // Every 997th second of a week: the second of the day, never off by one.
  for (uint32_t s = 0; s < 604800; s += 997) {
    // The added 999 ms would push a rounding conversion into the next second, so this checks
    // truncation. The largest value stays below 604800000 and fits in 32 bits.
    setTime(2300, s * 1000 + 999);
    ASSERT_EQ(GetCurSec(), static_cast<int>(s % 86400)) << s;
  }
  // The pointer is global and would otherwise keep leading later tests to this record.
  shared_nmea = nullptr;
}

TEST(TimeHelpers, ZdaAsLocalTime) {
  const char* saved = std::getenv("TZ");
  // Copied because a later setenv() may invalidate the text that getenv() returned.
  const std::string savedTz = saved != nullptr ? saved : "";
  // Utc is a number in hhmmss form: 123456.78 means 12:34:56, and the fraction is dropped from the
  // expected stamp. Values that are NaN, negative or too large for that form give -1.
  auto zda = [](float utc, int day, int month, int year) {
    tga_Zda_Info z{};
    z.Utc = utc;
    z.Day = static_cast<uint8_t>(day);
    z.Month = static_cast<uint8_t>(month);
    z.Year = static_cast<uint16_t>(year);
    return z;
  };
  const struct {
    const char* tz;
    tga_Zda_Info zda;
    std::time_t stamp;
  } cases[] = {
      {"UTC0", zda(123456.78f, 15, 3, 2024), 1710506096},
      {"UTC0", zda(0.0f, 1, 1, 1970), 0},
      {"UTC0", zda(235959.0f, 31, 12, 2038), 2177452799},
      {"CST-8", zda(123456.78f, 15, 3, 2024), 1710506096 - 8 * 3600},
      {"UTC0", zda(NAN, 15, 3, 2024), -1},
      {"UTC0", zda(-1.0f, 15, 3, 2024), -1},
      {"UTC0", zda(1e7f, 15, 3, 2024), -1},
  };
  for (const auto& c : cases) {
    // POSIX zone strings count westward, so "CST-8" is eight hours ahead of UTC. The same clock
    // reading then names a moment 8 * 3600 seconds earlier.
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(zda2TimeStamp(c.zda), c.stamp) << c.tz << " " << c.zda.Utc;
  }
  // An unset TZ and an empty one mean different things to the C library, so the two cases are
  // restored separately.
  if (saved != nullptr) setenv("TZ", savedTz.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

namespace {
long fakeUptime = 0;
long FakeUptime() { return fakeUptime; }
}  // namespace

// The result is a decimal picture, days * 1000000 + hhmmss, not a count of seconds. 90061 s is 1
// day, 1 hour, 1 minute and 1 second, giving 1010101. At 65536 days the day count wraps to 0 and
// only 61 s, shown as 101, remains.
TEST(TimeHelpers, ReceiverOnlineTime) {
  SetReceiverUptimeSource(FakeUptime);
  const struct {
    long uptime;
    int64_t digits;
  } cases[] = {
      {0, 0},
      {59, 59},
      {3600, 10000},
      {86399, 235959},
      {90061, 1010101},
      {86400L * 65535 + 86399, 65535235959LL},  // beyond 32 bits
      {86400L * 65536 + 61, 101},               // days kept in 16 bits
  };
  for (const auto& c : cases) {
    fakeUptime = c.uptime;
    EXPECT_EQ(GetReceiverOnlineTime(), c.digits) << c.uptime;
  }
  // Null takes the fake source away again. The real uptime can't be predicted, so only its sign
  // and the ranges of the hour, minute and second digits are checked.
  SetReceiverUptimeSource(nullptr);
  const int64_t now = GetReceiverOnlineTime();
  EXPECT_GT(now, 0);
  EXPECT_LT(now / 10000 % 100, 24);
  EXPECT_LT(now / 100 % 100, 60);
  EXPECT_LT(now % 100, 60);
}

// The count is six bits across two bytes: the low four bits of b4, then the top two of b5. 0x05
// and 0x40 give 5 * 4 + 1 = 21, while 0xF0 and 0x3F hold only neighbouring bits and give 0.
TEST(FrameHelpers, RtcmSatelliteCount) {
  const struct {
    unsigned char b4, b5;
    int count;
  } cases[] = {{0x0F, 0xC0, 63}, {0x05, 0x40, 21}, {0xF0, 0x3F, 0}, {0x00, 0x80, 2}};
  for (const auto& c : cases) {
    const unsigned char frame[6] = {0xD3, 0, 0, 0, c.b4, c.b5};
    EXPECT_EQ(getRtcmSatNum(frame), c.count) << int(c.b4) << " " << int(c.b5);
  }
  EXPECT_EQ(getRtcmSatNum(nullptr), 0);
}

namespace {

// Runs in the new thread and reports the stack size actually granted there. It returns its
// argument so that the joining side can see what was passed; null is accepted because some
// starters pass none.
void* StackAndArgument(void* argument) {
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  if (argument != nullptr) *static_cast<size_t*>(argument) = size;
  return argument;
}

}  // namespace

TEST(ThreadStarters, StackSizeArgumentAndFailure) {
  size_t stack = 0;
  // The stack size is given in MiB, as the check against 6 << 20 bytes shows.
  pthread_t t = Thread_Create3(StackAndArgument, 6, &stack);
  ASSERT_NE(t, 0u);
  void* back = nullptr;
  ASSERT_EQ(pthread_join(t, &back), 0);  // joinable
  EXPECT_EQ(back, &stack);
  EXPECT_GE(stack, 6u << 20);

  t = Thread_Create(StackAndArgument);
  ASSERT_NE(t, 0u);
  EXPECT_EQ(pthread_join(t, &back), 0);
  // `back` still held &stack from the first join, so null here proves that this starter passes a
  // null argument.
  EXPECT_EQ(back, nullptr);
  t = Thread_Create2(StackAndArgument, 1);
  ASSERT_NE(t, 0u);
  EXPECT_EQ(pthread_join(t, nullptr), 0);

  // A stack no address space holds, a stack of nothing, no function: each
  // refused and logged.
  station_test::LogCapture log;
  // INT_MAX MiB is about 2^51 bytes.
  EXPECT_EQ(Thread_Create2(StackAndArgument, INT_MAX), 0u);
  EXPECT_EQ(Thread_Create2(StackAndArgument, 0), 0u);
  EXPECT_EQ(Thread_Create(nullptr), 0u);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& l : lines) {
    EXPECT_EQ(l.level, 500);
    EXPECT_NE(l.file.find("Thread not started"), std::string::npos) << l.file;
  }
}

TEST(StreamPath, FromAnOpenStream) {
  station_test::TempDir dir;
  const std::string path = dir.file("record 1.dat");
  FILE* stream = std::fopen(path.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  char buffer[1024];
  // The expected path is resolved too, since the temporary directory may itself be reached through
  // a symbolic link. realpath() allocates the result, which is freed below.
  char* real = realpath(path.c_str(), nullptr);
  EXPECT_EQ(getFilenameFromFp(stream, buffer), static_cast<int>(std::strlen(real)));
  EXPECT_STREQ(buffer, real);
  std::free(real);
  std::fclose(stream);
  EXPECT_EQ(getFilenameFromFp(nullptr, buffer), -1);
}
