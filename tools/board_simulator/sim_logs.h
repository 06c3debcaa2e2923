#pragma once
// What the simulated board outputs for each log it can be asked for. Logs
// that the loaded captures hold are replayed from them, cycling through the
// capture and moved to the moment of output (binary-log headers, RTCM 3
// MSM epochs and NMEA time fields are rewritten and their checksums made
// anew). The board's own logs that no capture holds (satellite status 925,
// the position, DOP and ECEF logs, GGA and ZDA, the station messages 1005
// and 1230, MSM4 from a capture's MSM7) are synthesised from the captures'
// positions, satellites and times.
//
// Ephemerides are the captures' own or none: a system whose ephemerides no
// capture holds gets none. The station asks for the raw forms (GPS and QZSS
// subframes, GLONASS strings); a capture holding the board's decoded forms
// instead (logs 7, 1336 and 723) has them converted back into broadcast
// units; BeiDou's decoded log is not converted, so such a capture gives no
// BeiDou ephemerides.
//
// The simulator's default is a receiver of its own (SynthesiseSky, sim_sky.h):
// from the first capture that holds range logs and raw ephemerides it makes
// an observation epoch at every moment asked, and the ephemerides of its
// sky, at the present; its other logs are synthesised or replayed in turn.
// A capture it cannot fly (RTCM 3 alone, no raw ephemerides) is replayed
// instead, its observations, positions and ephemerides moved by one shift
// in time, so that every orbit stays where it was in the Earth's frame and
// a position computed from what the board outputs is the capture's. A
// shift is a multiple of what the reference times of the captures'
// Keplerian ephemerides can carry (GPS and QZSS 16 s, Galileo 60 s, BeiDou
// 8 s): their toe, toc and weeks move by it and their node turns with the
// Earth over the change of time of week; a GLONASS state vector, whose t_b
// counts quarter hours of UTC, moves along its orbit to the quarter hour
// nearest its moved t_b. Three clocks of that replay:
//  - at the capture's moments (ReplayAtCaptureMoments): the board's clock
//    is the present, and each observation epoch comes out at its capture
//    moment plus the shift. The capture is played in passes, each shifted
//    by the pass step more than the last: the smallest multiple of that
//    quantum longer than the capture by one epoch and one quantum, so that
//    between passes no epoch comes. Every pass gives its ephemerides
//    another toe, so readers that keep them all take each pass's own by the
//    nearest toe: their toe and toc are moved first to the capture's middle
//    (the same orbit, a few centimetres of rounding), and their issue of
//    data counts the passes, since readers keep a satellite's ephemeris
//    until that changes. GLONASS t_b cannot tell passes apart within a
//    quarter hour: a capture whose pass step is shorter than half an hour
//    sends no GLONASS ephemerides (its GLONASS observations then go unused).
//  - at the capture's time of week (KeepCaptureTime): whole weeks later.
//  - otherwise the observations are replayed in turn, one group per output
//    whatever its moment (a scaled log period), re-timed to the moment, and
//    the ephemerides move by the whole weeks that bring them nearest it: a
//    position computed then is no one's.
//
// The board's position logs and GGA carry the position where the
// observations were made: under its own sky the capture's reference
// position below; in a replay the captures' own position logs (those
// without a solution stay without one), else that reference position.
// After "fix position" they carry the fixed position, "fixed", whatever
// the observations say (as on a board, a wrong fix is the installer's);
// "fix none" gives them back. Heights are above the geoid the board takes:
// the capture's undulation, or the one "undulation user" set.
//
// The RTCM 3 messages a board makes from its measurements come from the
// captures' binary logs wherever these give them: MSM 4 to 7 from the range
// log the board outputs at the same moment, 1019, 1020 and 1044 from the
// raw ephemerides it outputs (sim_rtcm.h); a capture of RTCM 3 alone is
// replayed as it stands.
//
// Every RTCM 3 message that carries a station id carries the board's one
// (the captures' own, until the station sets another). The reference
// station messages 1005 and 1006 say where the board was fixed: after "fix
// position" that position, after "fix none" none go out. A board not told
// either (as it starts, and after "reset") sends the capture's reference
// position in its 1005 and the captures' own 1006: a 1005 or 1006 of the
// captures, else the position written in "<capture>.position" beside a
// capture (ECEF X Y Z in metres), else the captures' first computed
// position; without any, no 1005 goes out.
//
// One object per simulator; single-threaded.

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim_sky.h"

namespace board_sim {

struct Position {
  double latitude = 0;    // degrees
  double longitude = 0;   // degrees
  double height = 0;      // metres above mean sea level
  double undulation = 0;  // metres
  int satellites = 0;
  bool valid = false;     // a computed solution
  int type = 16;          // the position type the board reports: single point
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

  // "fix position": latitude and longitude in degrees, the height in metres
  // above the board's geoid. "fix none": no fixed position, no reference
  // station message. Forget: as the board starts, told neither.
  void Fix(double latitude, double longitude, double height);
  void Unfix();
  void Forget();
  // "undulation user <metres>"; ModelUndulation: the board's own geoid
  // again (the capture's undulation).
  void SetUndulation(double metres);
  void ModelUndulation();

  // Names replayed from the captures, for the help and status texts.
  std::vector<std::string> Replayed() const;

  // Where the captures' observations were made (their reference position):
  // latitude, longitude (degrees) and height above the ellipsoid; false
  // when no capture says.
  bool Where(double latitudeLongitudeHeight[3]) const;

  // The board's RTCM 3 station id (0-4095); the captures' own after Load.
  void SetStationId(int id);
  int StationId() const { return stationId; }

  // From now on the board is a receiver under a sky of its own (sim_sky.h)
  // made from the first capture that holds range logs: observations and
  // raw ephemerides at any moment, its position the capture's reference
  // position; its clock the present. False, with `why`, when no capture
  // holds range logs with raw ephemerides of their satellites and a
  // position (nothing changes).
  bool SynthesiseSky(std::string& why);
  // From `now` on the board's clock (under its own sky) runs `rate` times
  // as fast as UTC, from whole seconds of the present; the board's log
  // periods are periods of its clock, so the caller divides its wall-clock
  // periods by `rate`. False when the board has no sky of its own.
  bool RunClock(double now, double rate);

  // From now on each observation epoch of the first capture that holds
  // observations with a date (the compressed or plain range log, else a
  // GPS MSM dated by the captures' GPS ephemerides) comes out at its own
  // moment plus the shift, see above; the board's clock stays the present.
  // False (nothing changes) when no capture holds such epochs.
  bool ReplayAtCaptureMoments();
  // The shift (seconds) by which the output at UTC time `t` is moved from
  // the capture, in capture-moment or capture-time replay; NaN otherwise.
  double Shift(double t) const;
  // A capture's ephemeris frame as it goes out at UTC time `t`: moved by
  // the replay's shift (""  when the replay sends none of its system) and,
  // a binary log, stamped with `t`.
  std::string MovedEphemeris(const std::string& frame, double t) const;

  // From now on the board's clock keeps the capture's time of week: at UTC
  // `now` it stands at the first observation epoch of the first capture that
  // holds observations (the compressed or plain range log, else a GPS MSM),
  // moved on by whole weeks to the last such moment not after `now`, and it
  // runs `1 / periodScale` times as fast as UTC, so a log period is a
  // period of board time. Past the capture's last epoch it starts again a
  // week later. Logs of that capture come out at their own epochs; others
  // are replayed in turn. False (nothing changes) when no capture holds
  // observations.
  bool KeepCaptureTime(double now, double periodScale);
  // The board's clock (UTC seconds) at UTC time `utc`; `utc` itself unless
  // KeepCaptureTime. Calls come in the order of their times.
  double BoardTime(double utc);

 private:
  struct Stream {
    std::vector<std::vector<std::string>> groups;  // one output each, in capture order
    std::vector<std::string> epochs;               // epoch key of each group
    std::vector<double> times;                     // GPS time of each group (binary logs), else NaN
    std::size_t next = 0;
    bool perSatellite = false;                     // ephemerides: every satellite each time
    std::map<int64_t, std::size_t> satellites;     // satellite -> index in groups[0]
  };

  void AddFrame(const std::string& name, const std::string& frame, const std::string& epoch, bool perSatellite,
                int64_t satellite, double time = NAN);
  // The epochs of the first capture holding dated observations, GPS times
  // (`absolute`: MSM dated by the GPS ephemerides, else laid out from the
  // week of `now`); false when none holds them.
  bool FindMaster(bool absolute, double now);
  // The group of `s` due at board GPS time `gps` in capture-time replay;
  // -1 when none is, -2 when the stream is replayed in turn.
  long GroupAt(const Stream& s, const std::string& name, double gps) const;
  std::string WithStationId(std::string frame) const;
  void Classify(const std::string& frame, int kind);
  std::vector<std::string> Synthesise(const std::string& name, double t);
  // An RTCM 3 message made from the captures' binary logs, as the board
  // makes it from its own measurements: MSM from the range log the board
  // outputs at `t`, ephemerides from its raw ephemeris logs. False when no
  // binary log gives `name` (an RTCM capture's own messages then go out).
  bool FromOwnLogs(const std::string& name, double t, std::vector<std::string>& out);
  Position PositionAt(double t) const;
  std::vector<Satellite> SkyAt(double t) const;
  // The reference station messages (1005, 1006) as the fixed position
  // says; false when the replay's own go out.
  bool StationMessages(const std::string& name, std::vector<std::string>& out) const;

  std::map<std::string, Stream> streams;
  std::map<std::string, Stream> derived;  // MSM4 made from MSM7, used when no capture has MSM4
  std::vector<Position> positions;
  std::vector<double> positionTimes;  // GPS time of each (binary logs), else NaN
  std::vector<std::vector<Satellite>> skies;
  std::string lastEpoch;
  std::set<int> msmCounted;  // MSM numbers whose first epoch's satellites are counted
  int msmSatellites = 0;
  enum class Fixing { Untold, Fixed, None } fixing = Fixing::Untold;
  double fixedAt[3] = {0, 0, 0};  // latitude, longitude (degrees), height above the ellipsoid
  bool userUndulation = false;
  double undulation = 0;  // metres, when set by the user
  double rtcmCaptured = NAN;  // GPS time of the RTCM 3 captures' GPS ephemerides' week
  int stationId = -1;
  bool haveReference = false;
  double reference[3] = {0, 0, 0};  // ECEF metres

  // Capture-moment replay.
  bool momentClock = false;
  double passStep = 0;   // seconds between passes' shifts
  double middle = NAN;   // GPS time amid the capture's epochs

  // The board's own sky.
  std::unique_ptr<Sky> sky;
  Position skyPosition;     // where its observations are made
  double clockRate = 1;     // board seconds per UTC second
  double clockReal = 0;     // UTC when the clock started running at its rate
  double clockBoard = 0;    // the board's clock then

  // Capture-time replay.
  bool captureClock = false;
  std::string master;              // the stream whose epochs set the clock
  std::vector<double> masterTimes; // its groups' GPS times, first week
  double scale = 1;                // UTC seconds per board second
  double cycleReal = 0;            // UTC when the current pass began
  double cycleBoard = 0;           // board UTC of the capture's first epoch in this pass
};

// Frame rewriting, exposed for the simulator's own checks.
// A binary log with its header time set to GPS time `gps` (seconds since
// 1970 on the GPS scale) and its CRC made anew.
std::string RetimeBinary(std::string frame, double gps);
// An RTCM 3 MSM frame with its epoch set to GPS time `gps`.
std::string RetimeMsm(std::string frame, double gps);
// An ephemeris (binary logs 41, 792 and 1331, RTCM 3 1019, 1020, 1042,
// 1045 and 1046) moved by `shift` seconds, see above; checksums made anew.
// A Keplerian one whose reference times cannot carry the shift, any other
// frame, and one whose moved values no longer fit come back as they are.
// `captured`, a GPS time near the capture's, dates an RTCM 3 GLONASS
// ephemeris that gives its day without the four-year period (NaN: the
// present less the shift).
std::string ShiftEphemeris(std::string frame, double shift, double captured = NAN);
// The same, moved by the whole number of weeks that brings it nearest to
// GPS time `gps`.
std::string RetimeEphemeris(std::string frame, double gps, double captured = NAN);
// A Keplerian ephemeris (41, 1331, 1019, 1042, 1045, 1046) with the same
// orbit and clock given at the toe and toc nearest GPS time `gps` that
// their scale carries; other frames, and one whose values no longer fit,
// as they are.
std::string RereferenceEphemeris(std::string frame, double gps);
// A Keplerian ephemeris (41, 1331, 1019, 1045, 1046) with its issue of
// data (IODE and the IODC's low byte, Galileo's IODnav) `issues` later,
// wrapped; other frames as they are.
std::string ReissueEphemeris(std::string frame, int issues);
// An NMEA sentence with its time (and RMC date) set to UTC time `t`.
std::string RetimeNmea(const std::string& sentence, double t);
// MSM4 from an MSM7 frame (the same observations at MSM4 resolution); ""
// when the frame is not a whole MSM7 message.
std::string Msm7ToMsm4(const std::string& frame);

}  // namespace board_sim
