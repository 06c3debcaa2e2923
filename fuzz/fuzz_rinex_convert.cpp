// Arbitrary bytes through the RINEX converter. The input is used as a
// stream whose framed range logs and ephemerides are converted in every
// version, as the body of a range log (framed with a good CRC), and as a
// row of doubles for the observation number writer. Checks: every epoch
// line and satellite line keeps its columns whatever the values (fields of
// 16 bytes, lines ending in CR LF, no "nan" or "inf" text), navigation
// records keep their 19-byte fields, and the number writer gives printf's
// bytes.

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "EphemerisFrames.h"
#include "FuzzCheck.h"
#include "FuzzGnssInput.h"
#include "GNSSFrames.h"
#include "RinexConvert.h"
#include "RinexText.h"

using namespace Vandra_Module;

namespace {

void CheckEpoch(const std::string& text, RinexConvert::Version version) {
  CHECK(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0);
  CHECK(text.find("nan") == std::string::npos && text.find("inf") == std::string::npos);
  size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    CHECK(end != std::string::npos);
    const size_t length = end - at;
    if (version != RinexConvert::RINEX_2_10) {
      if (first) CHECK(text[at] == '>' && length == 35);
      if (!first) CHECK(length >= 3 && (length - 3) % 64 == 0);
    } else if (first) {
      CHECK(length >= 32 && length <= 80 && (length == 80 || (length - 32) % 3 == 0));
    } else {
      // Satellite list continued (32 blanks, then identifiers), or the
      // five and three fields of one satellite.
      const bool continued = length > 32 && text.compare(at, 32, std::string(32, ' ')) == 0 &&
                             std::isalpha(static_cast<unsigned char>(text[at + 32]));
      CHECK(continued ? (length == 80 || (length - 32) % 3 == 0) : (length == 80 || length == 48));
    }
    first = false;
    at = end + 2;
  }
}

void CheckRecord(const std::string& text) {
  if (text.empty()) return;
  CHECK(text.back() == '\n' && text.find('\r') == std::string::npos);
  CHECK(text.find('\n') == 22 + 3 * 19 || text.find('\n') == 23 + 3 * 19);
  size_t at = text.find('\n') + 1;  // the lines after the first: 3 or 4 blanks and fields of 19
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    CHECK((end - at - 4) % 19 == 0 || (end - at - 3) % 19 == 0);
    at = end + 1;
  }
}

template <typename T>
void Ephemeris(RinexConvert& c, const GNSS_NovatelMessage& frame, std::string (RinexConvert::*convert)(const T*)) {
  T e(frame);
  if (!e.Decoded) return;
  e.Epoch = frame.time;
  CheckRecord((c.*convert)(&e));
}

void ConvertAll(const GNSS_NovatelMessage& frame) {
  for (RinexConvert::Version v : {RinexConvert::RINEX_2_10, RinexConvert::RINEX_3_02, RinexConvert::RINEX_3_04}) {
    RinexConvert c;
    c.Set(v, true, frame.raw.size() % 2 == 0, true, true, frame.raw.size() % 3 != 0);
    switch (frame.messageType.id.To<int>()) {
      case 140: {
        const GNSS_RANGECMPB log(frame);
        CheckEpoch(c.RANGECMPB_To_Rinex(&log), v);
        break;
      }
      case 41:
      case 1331: Ephemeris<GNSS_RAWEPHEM>(c, frame, &RinexConvert::RAWEPHEM_To_Rinex); break;
      case 792: Ephemeris<GNSS_GLORAWEPHEM>(c, frame, &RinexConvert::GLORAWEPHEM_To_Rinex); break;
      case 1122: Ephemeris<GNSS_GALRAWEPHEM>(c, frame, &RinexConvert::GALRAWEPHEM_To_Rinex); break;
      case 412: Ephemeris<GNSS_BD2RAWEPHEM>(c, frame, &RinexConvert::BD2RAWEPHEM_To_Rinex); break;
      default: break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = GnssFuzzInput(data, size);
  for (const auto& frame : station_test::FrameAll<GNSS_NovatelMessage>(input)) ConvertAll(frame);
  if (size <= 16000) {
    for (uint16_t id : {140, 41, 792, 1122, 412}) ConvertAll(station_test::FramedLog(id, input));
  }
  for (size_t at = 0; at + 8 <= size; at += 8) {
    double v;
    std::memcpy(&v, data + at, sizeof v);
    std::string ours;
    Vandra_Module::RinexText::AppendFixed3(ours, v, 14);
    char text[400];
    std::snprintf(text, sizeof text, "%14.3f", v);
    CHECK(ours == text);
  }
  return 0;
}
