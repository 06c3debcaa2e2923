#pragma once
// The board's RTCM 3 messages made from its own binary logs, as a board
// makes its corrections from its own measurements: MSM (4 to 7) from one
// range log (compressed 140 or plain 43), the ephemerides 1019 and 1044
// from the raw GPS and QZSS subframes (logs 41 and 1331), 1020 from the
// raw GLONASS strings (log 792), and the reference station message 1005.
// The ephemeris fields are copied bit for bit from the broadcast words,
// which hold them at the same scales.
//
// Pure functions of their arguments: a log goes in as the frame the board
// outputs (already re-timed), whole RTCM 3 frames (preamble, length,
// CRC-24Q) come out. Any thread.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace board_sim {

// One signal of one satellite.
struct MsmSignal {
  int id = 0;                   // the MSM signal number, 1-32
  double pseudorange = 0;       // metres; 0 for none
  double phase = 0;             // cycles; 0 for none
  double wavelength = 0;        // metres
  double doppler = 0;           // Hz; 0 for none
  double lockTime = 0;          // seconds the phase has been tracked without a slip
  double cn0 = 0;               // dB-Hz; 0 for none
  bool halfCycle = false;       // the phase may still be off by half a cycle
};

struct MsmSatellite {
  int id = 0;                   // the MSM satellite number, 1-64
  int glonassChannel = -100;    // GLONASS frequency channel -7..6, else unknown
  std::vector<MsmSignal> signals;  // in ascending signal number
};

// One system's observations of one epoch.
struct MsmEpoch {
  int system = 0;               // the board's system code: 0 GPS, 1 GLONASS, 3 Galileo, 4 BeiDou, 5 QZSS
  double gps = 0;               // GPS time of the epoch, seconds since 1970 on the GPS scale
  std::vector<MsmSatellite> satellites;  // in ascending satellite number
};

// One record of a range log, in the units of the compressed one.
struct RangeRecord {
  uint32_t status = 0;  // channel tracking status
  int prn = 0;          // as the log numbers it (GLONASS: slot + 37)
  double pseudorange = 0, phase = 0, doppler = 0, lockTime = 0, cn0 = 0;
  bool unrolled = false;  // the phase is whole (log 43), not modulo 2^23 cycles
  std::string packed;     // the 24 bytes of a log 140 record

  int System() const { return static_cast<int>((status >> 16) & 7); }
  int SignalType() const { return static_cast<int>((status >> 21) & 0x1F); }
  // The carrier phase (cycles, growing with the range) on a carrier of
  // `wavelength` metres.
  double Carrier(double wavelength) const;
};

// The records of a range log frame (140 or 43), `gps` its epoch; empty for
// any other frame.
std::vector<RangeRecord> RangeRecords(const std::string& frame, double& gps);

// The wavelength (metres) of a board signal type of a system as the
// station takes it (GLONASS by the channel of the log's satellite number),
// 0 for a signal the station does not know.
double SignalWavelength(int system, int signalType, int prn);

// The observations of a range log frame (140 or 43), by system; empty for
// any other frame. Signals whose carrier the station does not know are
// left out, as in its own decoding of the log.
std::map<int, MsmEpoch> RangeObservations(const std::string& frame);

// The MSM number (1071-1127) of `kind` (4 to 7) for a system; 0 for a
// system without MSM here.
int MsmNumber(int system, int kind);

// The MSM `number` frames of one system's epoch: one frame, or more when
// the satellites and signals exceed what one message holds, every frame
// but the last with the multiple-message bit set. Empty for an epoch
// without satellites or a number that is not MSM 4-7.
std::vector<std::string> EncodeMsm(int number, int stationId, const MsmEpoch& epoch);

// Sets the multiple-message bit of the MSM frames among `frames` (those
// that go out at one moment): set on every MSM frame but the last of its
// kind (MSM4 ... MSM7), so a reader closes the epoch at the last system.
// Other frames stay as they are.
void MarkMultipleMessages(std::vector<std::string>& frames);

// 1019 (GPS) or 1044 (QZSS) from a log 41 or 1331 frame; "" for anything
// else or a body too short for three subframes.
std::string EncodeKeplerEphemeris(const std::string& rawFrame);

// 1020 from a log 792 frame; "" for anything else or fewer than four
// strings. The day within the four-year period comes from the log's
// reference time (the moment of t_b).
std::string EncodeGlonassEphemeris(const std::string& rawFrame);

// 1005 (1006 `withHeight`, an antenna height of 0): the reference station
// at `ecef` (metres), GPS and GLONASS.
std::string EncodeStationPosition(int stationId, const double ecef[3], bool withHeight = false);

// Lock time, MSM4 and MSM5 indicator (4 bits) of a lock time in ms.
int MsmLockIndicator(long long milliseconds);
// The extended indicator of MSM6 and MSM7 (10 bits) and back: the least
// lock time in ms that an indicator stands for.
int MsmExtendedLockIndicator(long long milliseconds);
long long MsmExtendedLockMilliseconds(int indicator);

}  // namespace board_sim
