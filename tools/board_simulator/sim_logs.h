#pragma once
// What the simulated board outputs for each log it can be asked for. Logs
// that the loaded captures hold are replayed from them, cycling through the
// capture and re-timed to the moment of output (binary-log headers, RTCM 3
// MSM epochs and NMEA time fields are rewritten and their checksums made
// anew). The board's own logs that no capture holds (satellite status 925,
// the position, DOP and ECEF logs, GGA and ZDA, the ephemeris logs of the
// constellations the captures lack, the station messages 1005 and 1230,
// MSM4 from a capture's MSM7) are synthesised from the captures' positions,
// satellites and times. Ephemeris bodies keep the values they were recorded
// with.
//
// One object per simulator; single-threaded.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace board_sim {

struct Position {
  double latitude = 30.5;    // degrees
  double longitude = 114.25; // degrees
  double height = 20.0;      // metres above mean sea level
  double undulation = -10.0; // metres
  int satellites = 10;
};

struct Satellite {
  int prn = 0;  // the station's unified satellite number
  double elevation = 0;
  double azimuth = 0;
};

class LogSource {
 public:
  // Reads and frames the captures; false with `error` set when a file
  // cannot be read.
  bool Load(const std::vector<std::string>& files, std::string& error);

  // Whether the board takes "log <port> <name> ...": every name of the
  // station's message table, every replayed or synthesised log.
  bool Knows(const std::string& name) const;
  // The frames of one output of `name` (upper case, "RANGECMPB") at UTC
  // time `t` (seconds since 1970); empty when the board has none.
  std::vector<std::string> Produce(const std::string& name, double t);

  // A fixed position ("fix position") replaces the captures' positions.
  void Fix(const Position& position);
  void Unfix();

  // Names replayed from the captures, for the help and status texts.
  std::vector<std::string> Replayed() const;

 private:
  struct Stream {
    std::vector<std::vector<std::string>> groups;  // one output each, in capture order
    std::vector<std::string> epochs;               // epoch key of each group
    std::size_t next = 0;
    bool perSatellite = false;                     // ephemerides: every satellite each time
    std::map<int64_t, std::size_t> satellites;     // satellite -> index in groups[0]
  };

  void AddFrame(const std::string& name, const std::string& frame, const std::string& epoch, bool perSatellite,
                int64_t satellite);
  void Classify(const std::string& frame, int kind);
  std::vector<std::string> Synthesise(const std::string& name, double t);
  Position PositionAt(double t) const;
  std::vector<Satellite> SkyAt(double t) const;

  std::map<std::string, Stream> streams;
  std::map<std::string, Stream> derived;  // MSM4 made from MSM7, used when no capture has MSM4
  std::vector<Position> positions;
  std::vector<std::vector<Satellite>> skies;
  std::string lastEpoch;
  bool fixed = false;
  Position fixedPosition;
};

// Frame rewriting, exposed for the simulator's own checks.
// A binary log with its header time set to GPS time `gps` (seconds since
// 1970 on the GPS scale) and its CRC made anew.
std::string RetimeBinary(std::string frame, double gps);
// An RTCM 3 MSM frame with its epoch set to GPS time `gps`.
std::string RetimeMsm(std::string frame, double gps);
// An NMEA sentence with its time (and RMC date) set to UTC time `t`.
std::string RetimeNmea(const std::string& sentence, double t);
// MSM4 from an MSM7 frame (the same observations at MSM4 resolution); ""
// when the frame is not a whole MSM7 message.
std::string Msm7ToMsm4(const std::string& frame);

}  // namespace board_sim
