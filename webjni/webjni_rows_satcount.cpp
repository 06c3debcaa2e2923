// Codec rows of the satellite-count forms: the satellites tracked, or used
// in the position, counted per system with their numbers, from the
// satellite block of the NMEA record. Each form is one field whose
// rendering is a group of '#'-separated values:
//
//   total # GPS count # GPS list # GLONASS ... # BeiDou ... # SBAS ...
//         # Galileo ... # [QZSS count # QZSS list]
//
// a list being the in-system numbers joined by ',' or "null" when empty.

#include "webjni_codec_fields.h"

int JNISHIM_USE_QZSS = 1;

namespace webjni {

namespace {

#define NMEA(member) offsetof(NmeaInfo, member)

constexpr int TrackMode = 0;
constexpr int UseMode = 1;

struct SystemCount {
  char letter;
  int count;
  std::string list;
};

// In use mode (instance 1) the records of satellites in the position; in
// track mode (instance 0) those with any of the three status flags; with
// any other instance every record.
struct SatelliteCounts {
  static bool Taken(const M925SatInfo& record, int instance) {
    const bool used = (record.Sig1[0] & 1u) != 0;
    if (instance == UseMode) return used;
    if (instance == TrackMode) return used || (record.Sig2[0] & 1u) != 0 || (record.Sig3[0] & 1u) != 0;
    return true;
  }
  static void Read(CodecCall& call, std::string& out) {
    const Spot spot = Locate(call, Family::Nmea, NMEA(M925.Sat), sizeof(M925Message::Sat));
    if (!spot) return;
    SystemCount systems[] = {{'G', 0, {}}, {'R', 0, {}}, {'C', 0, {}}, {'S', 0, {}}, {'E', 0, {}}, {'J', 0, {}}};
    int total = 0;
    for (int k = 0; k < M925_MaxSatellites; ++k) {
      M925SatInfo record;
      std::memcpy(&record, spot.at + k * sizeof record, sizeof record);
      if (record.Prn == 0 || !Taken(record, call.instance)) continue;
      ++total;
      const M925Satellite satellite = M925SatelliteOf(record.Prn);
      for (SystemCount& system : systems) {
        if (system.letter != satellite.Letter) continue;
        ++system.count;
        system.list += ',';
        system.list += std::to_string(satellite.Number);
      }
    }
    auto append = [&out](const SystemCount& system) {
      out += std::to_string(system.count);
      out += '#';
      out += system.list.empty() ? "null" : system.list.substr(1);
    };
    out += std::to_string(total);
    for (const SystemCount& system : systems) {
      if (system.letter == 'J') continue;
      out += '#';
      append(system);
    }
    out += '#';
    if (JNISHIM_USE_QZSS == 1) append(systems[5]);
  }
};

// The use form chooses use mode for itself and every later name.
struct UsedCounts {
  static void Read(CodecCall& call, std::string& out) {
    call.instance = UseMode;
    SatelliteCounts::Read(call, out);
  }
};

const CodecRow Rows[] = {
    ReadOnly<SatelliteCounts>("$location-sat-track"),
    ReadOnly<UsedCounts>("$location-sat-use"),
};

#undef NMEA

}  // namespace

extern const CodecTable SatelliteCountRows = TableOf(Rows);

}  // namespace webjni
