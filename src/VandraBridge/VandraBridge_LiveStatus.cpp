// The live status writers of the one-second poll: the GNSS module's latest
// messages into the NMEA record, storage space into the monitor record, and
// the USB hold of the recording channels.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "DataRecord.h"
#include "GNSS_Module.h"
#include "VandraBridge.h"
#include "VandraBridge_LiveStatus.h"
#include "VandraBridge_StationHooks.h"
#include "Vandra_Logger.h"
#include "Vandra_Utilities.h"
#include "shm.h"
#include "shm_accessors.h"

// Band-1 satellites in the last accepted satellite log, and below those of them with a weak
// signal. VandraBridge_M925 counts them and VandraBridge_PSRDOP reads them for the precision
// class; both are plain integers without a lock.
int L1Total = 0;
int L1Less35 = 0;
int RecordStatus = 0;
// Hold flags of channels 1 to 5, at index - 1. The channels keep the addresses of these elements,
// so the array must live as long as they do.
bool dataRecords_enablecontrol[5] = {false, false, false, false, false};

namespace {

const char* const kCardPath = "/mnt/mmc/mmcblk0";
const char* const kUsbPath = "/mnt/usb/sda";
constexpr double kPdopLimit = 1000.0;
constexpr float kNoVdop = 9999.0f;

// Low byte first: the bytes 34 12 (hex) give 0x1234. The casts stop bytes above 0x7F from being
// sign-extended. The caller must have checked that the bytes exist.
uint16_t Le16(const std::string& s, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}
uint32_t Le32(const std::string& s, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

// True means there is no module and the caller must return before it touches glo_gnss.
bool NoModule(const char* who) {
  if (glo_gnss != nullptr) return false;
  VLOG_WARNING("%s: no receiver module", who);
  return true;
}

}  // namespace

void VandraBridge_GPGGA() {
  if (NoModule("VandraBridge_GPGGA")) return;
  const Vandra_Module::GNSS_GPGGAMessage& gga = glo_gnss->GGA;
  tga_Gga_Info info{};
  info.Utc = static_cast<float>(gga.UTCTime);
  // The sign is dropped and the hemisphere travels in the direction letter alone. A letter other
  // than 'S', an unset one included, is stored as 'N'; longitude falls back to 'E' in the same
  // way.
  info.Latitude = std::fabs(gga.Latitude);
  info.Latdir = gga.LatitudeDir == 'S' ? 'S' : 'N';
  info.Longitude = std::fabs(gga.Longitude);
  info.Londir = gga.LongitudeDir == 'W' ? 'W' : 'E';
  info.FixStatus = static_cast<uint8_t>(gga.Quality);
  info.FixSatellite = static_cast<uint16_t>(gga.SatelliteNum);
  info.Hdop = gga.HDOP;
  info.Altitude = gga.Altitude;
  info.AltUnit = static_cast<uint8_t>(gga.AltitudeUnit);
  info.Undulation = gga.Undulation;
  info.UndUnit = static_cast<uint8_t>(gga.UndulationUnit);
  info.Age = static_cast<uint16_t>(gga.DiffAge);
  info.StationID = Vandra::Utilities::toInt(gga.StationID);
  FirmwareSetNmeaGga(&info);
}

// The limits are inclusive: a PDOP of 2.0 is class 1 and 4.0 is class 2. The satellite counts
// matter only above that.
int VandraBridge_PrecisionClass(double pdop, int l1Total, int l1Less35) {
  if (pdop <= 2.0) return 1;
  if (pdop <= 4.0) return 2;
  // Without a band-1 satellite the weak share is unknown: the poor class.
  if (l1Total <= 0) return 4;
  // The cast keeps the fraction: 7 weak of 20 gives 35.0 and class 3, where an integer division
  // would give 0.
  const double weak = static_cast<double>(l1Less35) / l1Total * 100.0;
  return weak >= 30.0 && weak < 50.0 ? 3 : 4;
}

void VandraBridge_PSRDOP() {
  if (NoModule("VandraBridge_PSRDOP")) return;
  const Vandra_Module::GNSS_PSRDOPB& dop = glo_gnss->PSRDOP;
  PSRDOPParameter block{};
  block.Gdop = dop.GDOP;
  block.Pdop = dop.PDOP;
  block.Hdop = dop.HDOP;
  block.Htdop = dop.HTDOP;
  block.Tdop = dop.TDOP;
  // Above a PDOP of 1000 the VDOP is replaced by the 9999 marker; at exactly 1000 the receiver's
  // figure stays.
  block.Vdop = dop.PDOP > kPdopLimit ? kNoVdop : dop.VDOP;

  // Figures the station does not compute stay 0: the web side must not show
  // invented precision.
  PreCisionParameter precision{};
  // Scaled from the DOP values: an HDOP of 0.8 gives 1.2 and a TDOP of 0.5 gives 5.0. The VDOP
  // used is the one chosen above, so the marker is scaled as well.
  precision.Hprecision = block.Hdop * 1.5f;
  precision.Eprecision = block.Vdop * 1.5f;
  precision.Tprecision = block.Tdop * 10.0f;
  precision.Available = VandraBridge_PrecisionClass(block.Pdop, L1Total, L1Less35);
  FirmwareSetPreCisionParameter(&precision);
  FirmwareSetPSRDOPParameter(&block);
}

// Lengths are checked from the outside in, frame header, body, body header, then entries, and each
// check makes the next reads valid. Nothing is written until all have passed, so a refused frame
// leaves the record and the counters as they were.
void VandraBridge_M925(const std::string& frame) {
  constexpr std::size_t kHeader = Vandra_Module::GNSS_NovatelMessage::HeaderLength;
  // The fields the writer reads from the body header: count (1), mask (6)
  // and the code-type flags (15).
  constexpr std::size_t kLeastBodyHeader = 16;
  const auto invalid = [] { VLOG_WARNING("VandraBridge_M925 Tesrik Binary message invalid!"); };
  // No satellite log yet (a start, a board that has not answered): there is
  // nothing to write and nothing wrong.
  if (frame.empty()) return;
  if (static_cast<uint8_t>(frame[0]) != 0xAA || frame.size() < kHeader) return invalid();
  const std::size_t bodyLength = Le16(frame, Vandra_Module::GNSS_NovatelMessage::BodyLengthAt);
  if (frame.size() < kHeader + bodyLength) return invalid();
  // Bytes behind the announced body length are cut off, so the checks below cannot count them as
  // entries.
  const std::string body = frame.substr(kHeader, bodyLength);
  const std::size_t headerLength = body.empty() ? 0 : static_cast<uint8_t>(body[0]);
  if (headerLength < kLeastBodyHeader || body.size() < headerLength) return invalid();
  // Each of the low five bits stands for one signal group present in every entry. With mask 0x05
  // there are two groups, so an entry takes 4 + 4 * 2 = 12 bytes.
  const uint8_t mask = static_cast<uint8_t>(body[6]) & 0x1F;
  int bands = 0;
  for (int k = 0; k < 5; ++k) bands += (mask >> k) & 1;
  const std::size_t entrySize = 4 + 4 * static_cast<std::size_t>(bands);
  const int announced = static_cast<uint8_t>(body[1]);
  const int count = announced > M925_MaxSatellites ? M925_MaxSatellites : announced;
  // Only the entries written are required; the cut ones are never read.
  if (body.size() < headerLength + entrySize * static_cast<std::size_t>(count)) return invalid();

  M925Message block{};
  block.GpsWeek = Le16(frame, 14);
  block.GpsMs = Le32(frame, 16);
  // A shorter body header leaves the rest of the block's header zero, and a longer one is cut to
  // fit. The count is set after the copy, which would otherwise bring back the announced number in
  // place of the limited one.
  std::memcpy(&block.Header, body.data(), headerLength < sizeof block.Header ? headerLength : sizeof block.Header);
  block.Header.UsedSatNum = static_cast<uint8_t>(count);
  const int32_t codeType = (static_cast<uint8_t>(body[15]) & 0x40) == 0 ? 2 : 0;

  L1Total = 0;
  L1Less35 = 0;
  std::size_t at = headerLength;
  for (int i = 0; i < count; ++i) {
    M925SatInfo& sat = block.Sat[i];
    sat.Prn = static_cast<uint8_t>(body[at]);
    sat.Azimuth = Le16(body, at + 1);
    sat.Elevation = static_cast<uint8_t>(body[at + 3]);
    at += 4;
    uint8_t* groups[5] = {sat.Sig1, sat.Sig2, sat.Sig3, sat.Sig4, sat.Sig5};
    for (int k = 0; k < 5; ++k) {
      // Groups are packed: an absent one takes no bytes, so the position moves only for those
      // present. With mask 0x05 the entry holds Sig1 then Sig3, and Sig2 stays zero.
      if (!((mask >> k) & 1)) continue;
      std::memcpy(groups[k], body.data() + at, 4);
      at += 4;
    }
    if (mask & 1) {
      ++L1Total;
      // A value of 34 counts as weak, 35 does not.
      if (sat.Sig1[1] <= 34) ++L1Less35;
    }
    if (sat.Prn >= 71 && sat.Prn <= 106) sat.AltBoc = sat.Sig1[2];
    sat.CodeType = codeType;
  }

  PSRDOPParameter dop{};
  FirmwareReadPSRDOPParameter(&dop);
  FirmwareSetM925MessageParameter(&block);
  if (!(dop.Pdop > kPdopLimit)) {
    const uint8_t counts[6] = {0, 0, 0, 0, 0, 0};
    FirmwareSetVisibleSatNum(counts);
  }
}

void VandraBridge_ObsData() {
  if (NoModule("VandraBridge_ObsData")) return;
  M925Message block{};
  FirmwareReadM925MessageParameter(&block);
  ObsDataParameter obs{};
  const auto& satellites = glo_gnss->RANGECMP.Satellites;
  // Slot l of the result belongs to the satellite in slot l of the stored satellite log, so
  // VandraBridge_M925 has to run first. Slots with PRN 0, without a match or without a valid first
  // channel stay 0.
  for (int l = 0; l < M925_MaxSatellites; ++l) {
    const int prn = block.Sat[l].Prn;
    if (prn == 0) continue;
    const auto found = satellites.find(prn);  // never adds an entry
    if (found == satellites.end() || !found->second.Channels[0].Valid) continue;
    obs.Pseudorange[l] = found->second.Channels[0].Pseudorange;
    obs.CarrierPhase[l] = found->second.Channels[0].CarrierPhase;
  }
  FirmwareSetObsDataParameter(&obs);
}

void Vandra_Bridge_Record_Refresh() {
  // State 0 means the USB storage is present. Otherwise both figures are set to 0, so the sizes of
  // a removed disk do not remain.
  if (VandraBridge_Hook::USBMassStorageState() == 0) {
    FirmwareSetCorsExtAllSpace(VandraBridge_Hook::Capacity(kUsbPath));
    FirmwareSetCorsExtFreeSpace(VandraBridge_Hook::FreeSpace(kUsbPath));
  } else {
    FirmwareSetCorsExtAllSpace(0);
    FirmwareSetCorsExtFreeSpace(0);
  }
  FirmwareSetCorsIntAllSpace(VandraBridge_Hook::Capacity(kCardPath));
  FirmwareSetCorsIntFreeSpace(VandraBridge_Hook::FreeSpace(kCardPath));
}

void Vandra_Bridge_Record_Refresh2() {
  using Vandra_Module::T820Pro_DataRecord;
  // Each channel gets its hold flag once, on the first tick that sees it.
  for (T820Pro_DataRecord* channel : glo_dataRecords) {
    // The index check keeps the access to the five flags in bounds; other channels are left out of
    // the hold entirely.
    if (channel == nullptr || channel->index < 1 || channel->index > 5) continue;
    bool* flag = &dataRecords_enablecontrol[channel->index - 1];
    auto& flags = channel->enableControl.flags;
    // The search compares addresses, so a channel that already holds its flag does not get it
    // again on every tick.
    if (std::find(flags.begin(), flags.end(), flag) == flags.end()) channel->enableControl.AddControler(flag);
  }
  const bool usbPresent = VandraBridge_Hook::USBMassStorageState() == 0;
  int status = 0;
  for (T820Pro_DataRecord* channel : glo_dataRecords) {
    if (channel == nullptr || channel->index < 1 || channel->index > 5) continue;
    bool& flag = dataRecords_enablecontrol[channel->index - 1];
    // Only a channel that records to the USB disk waits for it; the others are always released.
    const bool want = usbPresent || channel->recordDevice != T820Pro_DataRecord::USBDisk;
    // Change runs only when the flag flips. Flags start false, so a channel on another device gets
    // one Change on its first tick, and a USB channel gets one at each plug or unplug.
    if (flag != want) {
      flag = want;
      channel->Change();
    }
    // Asked after the flag is updated, so the status already reflects this tick's decision; one
    // enabled channel is enough for 1.
    if (channel->enableControl.Get()) status = 1;
  }
  // Rewritten every tick, so the panel stops showing "recording" once the
  // last channel stopped.
  RecordStatus = status;
}
