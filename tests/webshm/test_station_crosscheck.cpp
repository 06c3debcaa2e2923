// The two sides of the shared records, built separately and run as two
// processes: what the station's accessor writes into a field (in the
// stand-in station program) is what webshm's accessor reads, and what
// webshm's accessor writes is what the station's accessor reads back.

#include "webshm_accessor_table.h"
#include "webshm_harness.h"

#include <cstring>
#include <string>
#include <vector>

using namespace webshm_test;

namespace {

template <typename T>
std::vector<uint8_t> BytesOf(T value) {
  std::vector<uint8_t> b(sizeof value);
  std::memcpy(b.data(), &value, sizeof value);
  return b;
}

// Text fields: the station's text accessors keep a text and its zero byte
// within the width, so the values exchanged are texts. The station id is
// none of them: all 16 bytes cross both ways, without a zero byte.
bool IsText(const char* field) {
  static const char* const texts[] = {"c.SerialNum", "c.HWVersion", "c.SWVersion", "c.SWDate", "c.DeviceName",
                                      "m.QBoardVersion"};
  for (const char* t : texts)
    if (std::strcmp(t, field) == 0) return true;
  return false;
}

std::vector<uint8_t> Pattern(std::size_t width, uint32_t seed, bool text = false) {
  std::vector<uint8_t> b(width, 0);
  const std::size_t length = text ? width - 1 - seed % 3 : width;
  for (std::size_t i = 0; i < length; ++i)
    b[i] = text ? static_cast<uint8_t>('A' + (seed + i) % 26) : static_cast<uint8_t>((seed * 131 + i * 29) % 251 + 1);
  return b;
}

// What the station stores for the reader to find, and what the reader must answer.
std::vector<uint8_t> StationValue(const Accessor& a, const char* field, uint32_t seed) {
  switch (a.family) {
    case Family::Int:
      return BytesOf<int32_t>(-1000000 - static_cast<int32_t>(seed));
    case Family::Float:
      return BytesOf<float>(0.25f + static_cast<float>(seed));
    default:
      return Pattern(a.width, seed, IsText(field));
  }
}

std::vector<uint8_t> WebRead(const Accessor& a, int n) {
  switch (a.family) {
    case Family::Block: {
      std::vector<uint8_t> dst(a.width);
      EXPECT_EQ(Function<int (*)(void*)>(a.reader)(dst.data()), 0);
      return dst;
    }
    case Family::IndexedBlock: {
      std::vector<uint8_t> dst(a.width);
      EXPECT_EQ(Function<int (*)(void*, int)>(a.reader)(dst.data(), n), a.okResult);
      return dst;
    }
    case Family::Byte:
    case Family::Request:
      return {static_cast<uint8_t>(Function<int (*)()>(a.reader)())};
    case Family::IndexedByte:
      return {static_cast<uint8_t>(Function<int (*)(int)>(a.reader)(n))};
    case Family::Int:
      return BytesOf<int32_t>(Function<int (*)()>(a.reader)());
    case Family::Float:
      return BytesOf<float>(Function<float (*)()>(a.reader)());
    case Family::JavaStart:
      break;
  }
  ADD_FAILURE() << "no reader";
  return {};
}

// Writes through webshm; answers the bytes the station must then find.
std::vector<uint8_t> WebWrite(const Accessor& a, const char* field, int n, uint32_t seed) {
  switch (a.family) {
    case Family::Block:
    case Family::IndexedBlock: {
      const std::vector<uint8_t> src = Pattern(a.width, seed, IsText(field));
      if (a.family == Family::Block)
        EXPECT_EQ(Function<int (*)(const void*)>(a.writer)(src.data()), 0);
      else
        EXPECT_EQ(Function<int (*)(const void*, int)>(a.writer)(src.data(), n), a.okResult);
      return src;
    }
    case Family::Byte:
      EXPECT_EQ(Function<int (*)(int)>(a.writer)(static_cast<int>(seed % 250 + 3)), 0);
      return {static_cast<uint8_t>(seed % 250 + 3)};
    case Family::IndexedByte:
      EXPECT_EQ(Function<int (*)(int, int)>(a.writer)(n, static_cast<int>(seed % 250 + 3)), 0);
      return {static_cast<uint8_t>(seed % 250 + 3)};
    case Family::Request:
      EXPECT_EQ(Function<int (*)()>(a.writer)(), 0);
      return {1};
    case Family::Int:
      EXPECT_EQ(Function<int (*)(int)>(a.writer)(static_cast<int>(seed) * -7919), 0);
      return BytesOf<int32_t>(static_cast<int32_t>(seed) * -7919);
    case Family::JavaStart:
      EXPECT_EQ(Function<int (*)(int)>(a.writer)(static_cast<int>(seed) | 0x100), 0);
      return BytesOf<int32_t>(static_cast<int32_t>(seed & 0xFF));
    case Family::Float:
      EXPECT_EQ(Function<int (*)(float)>(a.writer)(-0.5f - static_cast<float>(seed)), 0);
      return BytesOf<float>(-0.5f - static_cast<float>(seed));
  }
  return {};
}

TEST(StationCrossCheck, WhatOneSideWritesTheOtherReadsFieldByField) {
  StationStandin station;
  AttachAll();
  uint32_t seed = 10;
  for (const Accessor& a : Accessors()) {
    const bool indexed = a.family == Family::IndexedBlock || a.family == Family::IndexedByte;
    const std::vector<Index> single = {{0, a.offset, a.stationField}};
    for (const Index& index : indexed ? a.indexes : single) {
      if (index.stationField == nullptr) continue;  // aliases and refused indexes
      if (a.reader != nullptr) {
        SCOPED_TRACE(std::string(a.reader) + " reads " + index.stationField);
        const std::vector<uint8_t> stored =
            a.family == Family::Byte || a.family == Family::Request || a.family == Family::IndexedByte
                ? std::vector<uint8_t>{static_cast<uint8_t>(++seed % 250 + 3)}
                : StationValue(a, index.stationField, ++seed);
        station.Set(index.stationField, stored);
        EXPECT_EQ(Hex(WebRead(a, index.n)), Hex(stored));
      }
      if (a.writer != nullptr) {
        SCOPED_TRACE(std::string(a.writer) + " writes " + index.stationField);
        const std::vector<uint8_t> written = WebWrite(a, index.stationField, index.n, ++seed);
        EXPECT_EQ(Hex(station.Get(index.stationField)), Hex(written));
      }
    }
  }
}

}  // namespace
