#pragma once
// A bridge object without segments, for tests of the field codec: byte
// access to its copies at the shared records' offsets (written out in the
// tests rather than taken from the layout header), a store that forgets
// the previous store's marks, and the bytes a store marked for the
// write-back.

#include "jnishm.h"
#include "webjni_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace webjni_test {

using webjni::Seg;
using webjni::StoredRange;

class Codec : public ::testing::Test {
 protected:
  uint8_t* Cfg() { return Bytes(Seg::Config); }
  uint8_t* Mon() { return Bytes(Seg::Monitor); }
  uint8_t* Nmea() { return Bytes(Seg::Nmea); }
  uint8_t* Bytes(Seg seg) {
    switch (seg) {
      case Seg::Monitor: return reinterpret_cast<uint8_t*>(&sv.MonitorCopy);
      case Seg::Nmea: return reinterpret_cast<uint8_t*>(&sv.NmeaCopy);
      case Seg::Config: break;
    }
    return reinterpret_cast<uint8_t*>(&sv.ConfigCopy);
  }
  template <typename T>
  void Put(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
  }
  template <typename T>
  T Get(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
  }
  void PutInt(std::size_t offset, int32_t v) { Put(Cfg() + offset, v); }
  int32_t Int(std::size_t offset) { return Get<int32_t>(Cfg() + offset); }
  void PutFloats(std::size_t offset, std::vector<float> values) {
    std::memcpy(Cfg() + offset, values.data(), values.size() * sizeof(float));
  }
  std::vector<float> Floats(std::size_t offset, std::size_t n) {
    std::vector<float> values(n);
    std::memcpy(values.data(), Cfg() + offset, n * sizeof(float));
    return values;
  }
  std::vector<int32_t> Ints(std::size_t offset, std::size_t n) {
    std::vector<int32_t> values(n);
    std::memcpy(values.data(), Cfg() + offset, n * sizeof(int32_t));
    return values;
  }
  void PutText(uint8_t* at, const std::string& text) { std::memcpy(at, text.c_str(), text.size() + 1); }
  std::string TextAt(std::size_t offset) { return reinterpret_cast<const char*>(Cfg() + offset); }
  // The bytes the last store marked, as "config+4244" ("/mask" for bits).
  std::set<std::string> Marked() {
    std::set<std::string> bytes;
    for (const StoredRange& r : sv.StoredRanges())
      for (std::size_t i = 0; i < r.size; ++i)
        bytes.insert(std::string(r.seg == Seg::Config ? "config+" : r.seg == Seg::Monitor ? "monitor+" : "nmea+") +
                     std::to_string(r.offset + i) + (r.mask == 0xFF ? "" : "/" + std::to_string(r.mask)));
    return bytes;
  }
  static std::set<std::string> Range(const char* seg, std::size_t from, std::size_t size) {
    std::set<std::string> bytes;
    for (std::size_t i = 0; i < size; ++i) bytes.insert(std::string(seg) + "+" + std::to_string(from + i));
    return bytes;
  }
  void Store(const std::string& fields, const std::string& values) {
    sv._ReadShm();  // without segments: only forgets the previous marks
    EXPECT_EQ(sv._Set(fields, values), 1);
  }

  jnishm sv{webjni::NoSegments{}};
};

}  // namespace webjni_test
