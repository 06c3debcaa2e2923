// The scintillation dump on logs built with the frame builders: the lines of
// known logs, logs whose counts lie (the walk stays inside the message, and
// a frame held in exactly its own bytes lets ASan see any read beyond), and
// appending to a text buffer of bounded size.

#include "iono_scint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "GNSSFrames.h"
#include "StdoutPipe.h"

namespace {

struct Signal {
  uint8_t type;
  float values[4];
};
struct Satellite {
  uint8_t number;
  float values[2];
  std::vector<Signal> signals;
  int count = -1;  // the signal count written, -1: the real one
};

void PutFloat(std::string& s, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 4; ++i) s += static_cast<char>((bits >> (8 * i)) & 0xFF);
}

// The log's body: the satellite count word, then each satellite block
// followed by its signal blocks.
std::string Body(const std::vector<Satellite>& sats, int count = -1) {
  std::string b(4, '\0');
  b[0] = static_cast<char>(count >= 0 ? count : static_cast<int>(sats.size()));
  b[1] = '\x55';  // bytes 29..31 are not the count
  for (const Satellite& s : sats) {
    b += static_cast<char>(s.number);
    b += '\xEE';
    PutFloat(b, s.values[0]);
    PutFloat(b, s.values[1]);
    b += static_cast<char>(s.count >= 0 ? s.count : static_cast<int>(s.signals.size()));
    for (const Signal& g : s.signals) {
      b += static_cast<char>(g.type);
      b += '\xEE';
      for (float v : g.values) PutFloat(b, v);
    }
  }
  return b;
}

// A frame in a buffer of exactly its size.
std::vector<unsigned char> Frame(int32_t milliseconds, const std::string& body) {
  const std::string f = station_test::NovatelFrame(1393, 2345, milliseconds, body);
  return std::vector<unsigned char>(f.begin(), f.end());
}

std::string Dump(const std::vector<unsigned char>& frame, int* result = nullptr) {
  station_test::StdoutPipe out;
  const int r = Decode_IonoScin_Bin2Ascii(frame.data());
  if (result != nullptr) *result = r;
  return out.Text();
}

const Satellite kFive{5, {123.5f, 45.25f}, {{0, {0.1f, 0.2f, 0.3f, 42.5f}}, {2, {0.1f, 0.2f, 0.3f, 42.5f}}}};
const Satellite kTwelve{12, {-1.0f, 7.126f}, {{7, {1.5f, -0.25f, 1e-6f, 33.333f}}}};
const char kFiveLines[] =
    "345600|5|123.50|45.25|0|0.100000|0.200000|0.300000|42.50\n"
    "345600|5|123.50|45.25|2|0.100000|0.200000|0.300000|42.50\n";

}  // namespace

TEST(IonoScintDump, PrintsTheCountTheDataLinesAndTheOffsetReached) {
  struct Case {
    const char* what;
    std::vector<Satellite> sats;
    std::string lines;
    int index;
  };
  const Satellite silent{9, {1.0f, 2.0f}, {}};
  const std::vector<Case> cases = {
      {"no satellite", {}, "", 32},
      {"one satellite, two signals", {kFive}, kFiveLines, 79},
      {"a satellite without signals prints nothing", {silent, kTwelve},
       "345600|12|-1.00|7.13|7|1.500000|-0.250000|0.000001|33.33\n", 32 + 11 + 11 + 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int result = 0;
    const std::string end = "index = " + std::to_string(c.index) + "\n";
    EXPECT_EQ(Dump(Frame(345600123, Body(c.sats)), &result),
              "Sat_Number = " + std::to_string(c.sats.size()) + "\n" + c.lines + end);
    EXPECT_EQ(result, static_cast<int>(end.size()));
  }
}

TEST(IonoScintDump, CountsThatLeadPastTheMessageEndTheWalkThere) {
  Satellite lying_signals = kFive;
  lying_signals.count = 200;
  struct Case {
    const char* what;
    std::string body;
    std::string printed;
  };
  const std::string cut = "IonoScin log: its counts run past the message end (79), walk stopped at 79\n";
  const std::vector<Case> cases = {
      {"more satellites than blocks", Body({kFive}, 3), "Sat_Number = 3\n" + std::string(kFiveLines) + cut + "index = 79\n"},
      {"more signals than blocks", Body({lying_signals}),
       "Sat_Number = 1\n" + std::string(kFiveLines) + cut + "index = 79\n"},
      {"a satellite block cut short", Body({kFive}, 2) + std::string(5, '\x01'),
       "Sat_Number = 2\n" + std::string(kFiveLines) +
           "IonoScin log: its counts run past the message end (84), walk stopped at 79\nindex = 79\n"},
      {"no body at all", "", "Sat_Number = 0\nindex = 32\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Dump(Frame(345600123, c.body)), c.printed);
  }
}

TEST(IonoScintDump, LinesFollowTheTextAlreadyThereAndOnlyWholeOnesFit) {
  const std::vector<unsigned char> frame = Frame(345600123, Body({kFive}));
  const std::string first = "345600|5|123.50|45.25|0|0.100000|0.200000|0.300000|42.50\n";
  struct Case {
    const char* what;
    std::string before;
    int capacity;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"room for all", "earlier\n", 200, "earlier\n" + std::string(kFiveLines)},
      {"room for exactly one line", "earlier\n", static_cast<int>(8 + first.size() + 1), "earlier\n" + first},
      {"one byte short of a line", "earlier\n", static_cast<int>(8 + first.size()), "earlier\n"},
      {"full already", "1234", 5, "1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> text(static_cast<size_t>(c.capacity), '#');
    std::memcpy(text.data(), c.before.c_str(), c.before.size() + 1);
    station_test::StdoutPipe out;  // nothing but a diagnostic may be printed
    Decode_IonoScin_Bin2Ascii2(frame.data(), text.data(), c.capacity);
    EXPECT_EQ(std::string(text.data()), c.after);
    EXPECT_EQ(out.Text().find("Sat_Number"), std::string::npos);
  }
}
