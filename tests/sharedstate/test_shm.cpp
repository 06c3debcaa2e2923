// Helpers of the record layouts: writing and measuring fixed-width texts,
// and the satellite numbering of the satellite block as the web side reads it.

#include "shm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(ShmText, KeepsAtMostWidthMinusOneCharactersAndZeroesTheRest) {
  struct Case {
    const char* value;
    std::string stored;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"1234567", "1234567"},      // exactly width - 1
      {"12345678", "1234567"},     // width: cut, the zero byte kept
      {"123456789abc", "1234567"},  // longer: cut
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(null)");
    char field[8];
    std::memset(field, 'x', sizeof field);  // a longer value stored before
    ShmSetText(field, c.value);
    EXPECT_EQ(std::string(field), c.stored);
    for (std::size_t i = c.stored.size(); i < sizeof field; ++i) EXPECT_EQ(field[i], 0) << "byte " << i;
  }
}

TEST(ShmText, LengthStopsAtTheWidthWhenAnotherWriterLeftNoZeroByte) {
  char full[4] = {'a', 'b', 'c', 'd'};
  char part[4] = {'a', 0, 'c', 0};
  EXPECT_EQ(ShmTextLength(full), 4u);
  EXPECT_EQ(ShmTextLength(part), 1u);
}

TEST(M925Numbering, MapsEveryRangeEndToItsSystemAndNumber) {
  struct Case {
    unsigned prn;
    char letter;
    int number;
  };
  const Case cases[] = {
      {0, 0, 0},     {1, 'G', 1},     {32, 'G', 32},   {33, 0, 0},      {37, 0, 0},
      {38, 'R', 1},  {61, 'R', 24},   {62, 0, 0},      {64, 0, 0},      {70, 0, 0},
      {71, 'E', 1},  {106, 'E', 36},  {107, 'E', 37},  {108, 0, 0},     {119, 0, 0},
      {120, 'S', 120}, {130, 'S', 130}, {131, 'J', 1}, {140, 'J', 10},  {141, 'C', 1},
      {202, 'C', 62}, {203, 'C', 63}, {204, 0, 0},     {212, 0, 0},     {213, 'J', 1},
      {222, 'J', 10}, {223, 0, 0},    {255, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prn);
    M925Satellite s = M925SatelliteOf(c.prn);
    EXPECT_EQ(s.Letter, c.letter);
    EXPECT_EQ(s.Number, c.number);
  }
}
