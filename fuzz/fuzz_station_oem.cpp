// Arbitrary bytes through the station control unit's three board-log
// decoders and its NMEA helpers.
//
// Decoders: every frame a framer cuts from the input; the input's first
// 4 KiB as the message of a log of each kind with a correct CRC (a hostile
// body); and the whole input as a frame whose record claims the length in
// its first two bytes, in a buffer of exactly the input's size. They must
// stay inside the bytes they hold (the sanitizers watch) and keep the
// satellite block consistent. The NMEA record is a process-local copy.
//
// NMEA helpers: each line of the input as a zero-terminated sentence in a
// buffer of exactly its size.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "FuzzGnssInput.h"
#include "GNSSFrames.h"
#include "sharememory.h"
#include "tesrik_oem.h"

namespace {

NmeaInfo record;

void DecodeAll(const uint8_t* frame, size_t size, size_t counted) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(bytes.get(), frame, size);
  FrameHeader header{};
  header.frameLength = static_cast<uint16_t>(counted > 65535 ? 65535 : counted);
  const int results[3] = {Decode_M925(bytes.get(), &header, size), PSRDOPBinaryMessageDecode(bytes.get(), &header, size),
                          BESTXYZBinaryMessageDecode(bytes.get(), &header, size)};
  for (int r : results) CHECK(r == 0 || r == 1);
  CHECK(record.M925.Header.UsedSatNum <= M925_MaxSatellites);
  for (int i = record.M925.Header.UsedSatNum; i < M925_MaxSatellites; ++i) CHECK(record.M925.Sat[i].Prn == 0);
}

void Sentence(const char* line, size_t size) {
  std::unique_ptr<char[]> text(new char[size + 1]);
  std::memcpy(text.get(), line, size);
  text[size] = '\0';
  const int check = Calc_NmeaMsg_CheckSum(text.get());
  CHECK(check == 0 || check == 1);

  unsigned char positions[NmeaFieldPositions];
  const int length = Creat_NmeaComma_Index(text.get(), positions);
  CHECK(length >= 0 && length <= NmeaMaxSentence && static_cast<size_t>(length) <= size);
  for (int i = 1; i < NmeaFieldPositions; ++i)
    CHECK(positions[i] == 0 || (positions[i] > positions[i - 1] && positions[i] < length));
  for (int n = -1; n <= NmeaFieldPositions + 1; ++n) {
    const char* field = NmeaMsg_Parameter_Extract(text.get(), positions, n);
    CHECK(field >= text.get() && field <= text.get() + size);
    CHECK(std::strlen(field) <= size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  shared_nmea = &record;
  const std::string input = GnssFuzzInput(data, size);
  for (const auto& m : station_test::FrameAll<Vandra_Module::GNSS_NovatelMessage>(input))
    DecodeAll(reinterpret_cast<const uint8_t*>(m.raw.data()), m.raw.size(), m.raw.size());
  {
    const std::string body = input.substr(0, 4096);  // longer than any real log of these kinds
    for (uint16_t log : {925, 174, 241}) {
      const std::string frame = station_test::NovatelFrame(log, 2000, 0, body);
      DecodeAll(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), frame.size());
    }
  }
  DecodeAll(data, size, size >= 2 ? static_cast<size_t>(data[0] | data[1] << 8) : size);

  size_t start = 0;
  for (int lines = 0; start <= size && lines < 256; ++lines) {
    const void* end = std::memchr(data + start, '\n', size - start);
    const size_t stop = end == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t*>(end) - data);
    Sentence(reinterpret_cast<const char*>(data + start), stop - start);
    start = stop + 1;
  }
  return 0;
}
