// Codec rows of the satellite-tracking forms and of the user-log group: the
// elevation mask, pseudorange smoothing, the constellation switches, the
// SBAS type and the 19 signal-tracking switches.
//
// The constellation switches are the bits of one byte (bit 0 GPS, 1 BeiDou,
// 2 GLONASS, 3 Galileo, 4 QZSS, 5 SBAS). The forms list GPSEnable first, and
// it starts the byte afresh, so a form that leaves a system out switches it
// off; each other switch sets or clears its own bit only.

#include "webjni_codec_fields.h"

namespace webjni {

namespace {

constexpr Family Cfg = Family::Config;

#define CFG(member) offsetof(CorsConfigPara, member)

constexpr std::size_t Systems = CFG(satCtrlEnable);

template <unsigned Bit>
struct SystemSwitch {
  static void Read(CodecCall& call, std::string& out) {
    if (const Spot spot = Locate(call, Cfg, Systems, 1)) out += (*spot.at >> Bit & 1u) != 0 ? '1' : '0';
  }
  static void Write(CodecCall& call, const std::string& value) {
    const Spot spot = Locate(call, Cfg, Systems, 1);
    if (!spot) return;
    const bool on = Atoi(value) != 0;
    if (Bit == 0) {
      const uint8_t stored = on ? 1 : 0;
      Put(call, spot, &stored, 1);
      return;
    }
    *spot.at = static_cast<uint8_t>(on ? *spot.at | 1u << Bit : *spot.at & ~(1u << Bit));
    MarkBit(call, spot.seg, spot.offset, Bit);
  }
};

// Bit N of the tracking word, through the side copy SateFreqTrackBits.
template <unsigned N>
struct TrackSwitch {
  static_assert(N < 19, "bits 19 to 31 have no switch");
  static void Read(CodecCall& call, std::string& out) { out += call.sv.SateFreqTrackBits.test(N) ? '1' : '0'; }
  static void Write(CodecCall& call, const std::string& value) {
    call.sv.SateFreqTrackBits.set(N, Atoi(value) != 0);
    MarkBit(call, Seg::Config, CFG(SateFreqTrack), N);
  }
};

#define TRACK(n) ReadWrite<TrackSwitch<n>>("SateFreqTrack" #n)

const CodecRow Rows[] = {
    ReadWrite<Group<Cfg, CFG(UserLogGroup)>>("UserLogGroup"),
    ReadWrite<Number<Cfg, CFG(MoothFunFlag), uint8_t>>("MoothFunFlag"),
    ReadWrite<Number<Cfg, CFG(MaskAngle), uint32_t>>("MaskAngle"),
    ReadWrite<SystemSwitch<0>>("GPSEnable"),
    ReadWrite<SystemSwitch<1>>("BDSEnable"),
    ReadWrite<SystemSwitch<2>>("GLOEnable"),
    ReadWrite<SystemSwitch<3>>("GALEnable"),
    ReadWrite<SystemSwitch<4>>("QZSEnable"),
    ReadWrite<SystemSwitch<5>>("SBASEnable"),
    ReadWrite<Number<Cfg, CFG(SbasType), uint8_t>>("SbasType"),
    TRACK(0),  TRACK(1),  TRACK(2),  TRACK(3),  TRACK(4),  TRACK(5),  TRACK(6),  TRACK(7),  TRACK(8),  TRACK(9),
    TRACK(10), TRACK(11), TRACK(12), TRACK(13), TRACK(14), TRACK(15), TRACK(16), TRACK(17), TRACK(18),
};

#undef TRACK
#undef CFG

}  // namespace

extern const CodecTable TrackingRows = TableOf(Rows);

}  // namespace webjni
