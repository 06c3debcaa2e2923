#pragma once
// The board's compressed range log (log 140), the station's only source of
// observations, decoded into one observation set per satellite: up to five
// frequency slots, each with Doppler, pseudorange, rollover-corrected carrier
// phase, C/N0, lock time and whether the phase's half cycle is known.
// Satellites are keyed by the unified satellite number (the same key as in
// log 925), in ascending order.
//
// The receive path builds one per frame, stores a copy as the GNSS module's
// latest range log and publishes it; the RINEX conversion turns it into an
// observation epoch. A value once built; event-loop thread only.
//
// Records of signals the station does not map (all of SBAS, unlisted signal
// types, GLONASS satellites without a known frequency channel) are skipped.
// A record count that the body cannot hold keeps the complete records only
// and leaves `valid` false.

#include <cstddef>
#include <cstdint>
#include <map>

#include "GNSS_NovatelMessage.h"

namespace Vandra_Module {

class GNSS_RANGECMPB : public GNSS_NovatelMessage {
 public:
  struct ChannelInfo {
    bool Valid = false;       // a record filled this slot
    double Doppler = 0;       // Hz
    double Pseudorange = 0;   // metres
    double CarrierPhase = 0;  // cycles: the corrected ADR with its sign reversed
    double CN0 = 0;           // dB-Hz
    double LockTime = 0;      // seconds
    // The board has not resolved the carrier's half-cycle ambiguity yet
    // (parity not known): the phase may be off by half a cycle.
    bool HalfCycleUnknown = false;
  };
  struct SatelInfo {
    uint8_t PRN = 0;  // the same number as the key
    ChannelInfo Channels[5];
  };

  // One accepted (system, signal type): its frequency slot and carrier.
  struct Signal {
    int slot;
    double frequency;  // Hz; for GLONASS the carrier of channel 0
    double channelStep;  // Hz per GLONASS frequency channel, else 0
  };
  // The slot table; null for a pair that is not mapped.
  static const Signal* FindSignal(int system, int signalType);
  // GLONASS frequency channel k of unified numbers 38-61, false for others.
  static bool GlonassChannel(int number, int& k);

  // The fields of one 24-byte record as the board packs them, before any
  // table is applied; the older RINEX writer reads its records through this
  // too, with tables of its own.
  static constexpr size_t RecordSize = 24;
  struct Record {
    uint32_t status = 0;     // channel tracking status word
    int trackingState = 0;   // status bits 0-4
    int system = 0;          // status bits 16-18
    int signalType = 0;      // status bits 21-25
    int prn = 0;             // PRN or slot number as sent
    double doppler = 0;      // Hz
    double pseudorange = 0;  // metres
    double adr = 0;          // cycles, read unsigned, before the rollover correction
    uint32_t lockTime = 0;   // 1/32 s
    bool parityKnown = false;  // status bit 11: the phase's half cycle is resolved
    int cn0 = 0;               // dB-Hz
  };
  // The lock time field's largest value, in seconds: a lock older than that
  // stays there, so reaching it tells nothing of a loss.
  static constexpr double MaxLockTime = 0x1FFFFF / 32.0;
  // `record` points at RecordSize readable bytes.
  static Record ReadRecord(const unsigned char* record);
  // The record keeps the carrier phase modulo 2^23 cycles; the pseudorange on
  // the carrier of `wavelength` metres tells how many rollovers to take back.
  static double UnrollAdr(double adr, double pseudorange, double wavelength);

  GNSS_RANGECMPB() = default;
  explicit GNSS_RANGECMPB(const GNSS_NovatelMessage& framed);
  using GNSS_NovatelMessage::decode;
  // Decode_Complete, or Decode_BadFrame when the body held fewer records than
  // it announced.
  int decode();

  std::map<int, SatelInfo> Satellites;
  bool valid = false;
};

}  // namespace Vandra_Module
