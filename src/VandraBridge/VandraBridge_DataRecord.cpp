// The recording channel translators, shared memory to channel and back.
#include "VandraBridge_DataRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "DataRecord.h"
#include "GNSS_Message_Name.h"
#include "VandraBridge.h"
#include "VandraBridge_PollCopies.h"
#include "VandraBridge_Station.h"
#include "VandraBridge_TransRows.h"
#include "Vandra_Logger.h"
#include "Vandra_TimePoint.h"
#include "Vandra_Units.h"
#include "shm_accessors.h"

using Vandra_Module::DataRecord;
using Vandra_Module::GNSS_Message_Type;
using Vandra_Module::GNSSMessage_Filter;
using Vandra_Module::RinexConvert;
using Vandra_Module::T820Pro_DataRecord;
using VandraBridge_Trans::FieldText;
using namespace Vandra::Units_of_Information_Literals;
namespace Name = Vandra_Module::GNSS_Message_Name;

namespace {

// The web side's times are shifted by eight hours against UTC.
constexpr int kStartTimeOffset = 28800;

// File type codes of the recording block.
enum BlockFileType : uint8_t {
  // These numbers are stored in shared memory, so they cannot be changed on this side alone. 5, 9
  // and 10 have no name here and take the default branches below.
  kDWX = 1,
  kRinex302 = 2,
  kBINEX = 3,
  kRinex210 = 4,
  kRinex304 = 6,
  kRTCM = 7,
  kNMEA = 8,
  kIonoScin = 11,
  kPWV = 12,
  kIonosphere = 13,
};

void Enter(GNSSMessage_Filter& filter, GNSS_Message_Type type, double interval) {
  filter.want(type, interval);
}
void Log(GNSSMessage_Filter& filter, int number, const char* name, double interval) {
  Enter(filter, Name::Log(number, name), interval);
}

// The raw group: the range log at R, the five ephemeris logs at E (60 s at
// least), the board's own RTCM 999 every second.
void RawGroup(GNSSMessage_Filter& filter, const SampleInterval& s) {
  VLOG_200("", "RecordConfig Change DWX/RINEX");
  TransCfg cfg{};
  const double epoch = static_cast<double>(s.rawData[1]);
  // The ephemeris interval is held at 60 s or more: 30 gives 60, 300 stays 300. A NaN fails the
  // comparison and gives 60 as well.
  cfg.rawInterval[0] = epoch >= 60.0 ? s.rawData[1] : 60.0f;
  VandraBridge_Trans::RawRows(filter, cfg);  // the range log is entered again below at its rounded interval
  const double range = VandraBridge_Record::RangeInterval(s.rawData[0]);
  Log(filter, 140, "rangecmp", range);
  filter.Describe["RangecmpInterval"] = range;
  // The unclamped value is kept, so WriteIntervals can give the block back its 30 although the
  // ephemeris logs were set up with 60.
  filter.Describe["RawEpochInterval"] = epoch;
  Enter(filter, Name::RTCM3(999), 1.0);
}

// The block has one interval for each kind of message: rtcm[0] for MSM, rtcm[1] for the station
// messages, rtcm[2] for the ephemerides. Each is spread over the settings of its kind before the
// row helpers get them.
void RTCMGroup(GNSSMessage_Filter& filter, const SampleInterval& s, int level) {
  VLOG_200("", "RecordConfig Change FILE_RTCM");
  TransCfg cfg{};
  // The four MSM levels get the same interval; the level handed to MSMRows is what tells them
  // apart.
  for (float* msm : {cfg.rtcmMSM4, cfg.rtcmMSM5, cfg.rtcmMSM6, cfg.rtcmMSM7})
    for (int i = 0; i < 5; ++i) msm[i] = s.rtcm[0];
  for (int i = 0; i < 6; ++i) cfg.rtcmEph[i] = s.rtcm[2];
  for (int i = 0; i < 4; ++i) cfg.rtcmLoc[i] = s.rtcm[1];
  if (VandraBridge_Trans::MSMRows(filter, cfg, level)) {
    VLOG_200("", "RecordConfig Change MSM%d", level);
    filter.Describe["Msm"] = level;
  }
  filter.Describe["MsmInterval"] = s.rtcm[0];  // single precision: printed as set
  VandraBridge_Trans::RTCM32EphemerisRows(filter, cfg);
  filter.Describe["EpochInterval"] = s.rtcm[2];
  VandraBridge_Trans::RTCM32StationRows(filter, cfg);
  filter.Describe["BaseInterval"] = s.rtcm[1];
}

void NMEAGroup(GNSSMessage_Filter& filter, const SampleInterval& s) {
  VLOG_200("", "RecordConfig Change NMEA");
  VLOG_200("", "E->sampleIntl.nmea[0] == %f", static_cast<double>(s.nmea[0]));
  TransCfg cfg{};
  for (int i = 0; i < 6; ++i) cfg.nmeaInterval[i] = s.nmea[i];
  VandraBridge_Trans::ChannelNMEARows(filter, cfg);
}

void BuildFilter(GNSSMessage_Filter& filter, const RecUsrConfig& block) {
  // Starting from a cleaned filter makes the result depend on the block alone, with nothing left
  // from an earlier file type.
  filter.Clean();
  const SampleInterval& s = block.sampleIntl;
  switch (block.FileType) {
    case kDWX:
    case kRinex302:
    case kRinex210:
    case kRinex304: RawGroup(filter, s); break;
    case kRTCM: RTCMGroup(filter, s, block.childType); break;
    case kNMEA: NMEAGroup(filter, s); break;
    // The interval is fixed, not read from the block; WriteIntervals writes the same 60 back.
    case kIonoScin: Log(filter, 1501, "IonoScin", 60.0); break;
    case kPWV:
      Enter(filter, Name::Sentence("gppwv"), static_cast<double>(s.PWV));
      break;
    case kIonosphere:
      VLOG_200("", "RecordConfig Change FILE_IONO_2");
      Log(filter, 1501, "IonoScin", static_cast<double>(s.Iono150[0]));
      Log(filter, 1502, "tecinfo", static_cast<double>(s.Iono150[1]));
      Log(filter, 1503, "dcbinfo", static_cast<double>(s.Iono150[2]));
      break;
    default: break;  // BINEX and codes without a group record nothing
  }
}

// The channel's push block into its push settings.
void ReadPush(T820Pro_DataRecord& record) {
  static RecUsrFtpConfig ftp;  // not reentrant: loop thread only
  // The static buffer still holds the last channel's values; once it is cleared, none of them can
  // pass to this channel if the read leaves a field unwritten.
  std::memset(&ftp, 0, sizeof ftp);
  FirmwareReadCorsRecUsrFtpConfig(&ftp, static_cast<unsigned char>(record.index));
  record.FTPPut.Enable = ftp.Enable != 0;
  record.FTPPut.Host = FieldText(ftp.FtpServerAddr);
  record.FTPPut.Username = FieldText(ftp.UsrName);
  record.FTPPut.Password = FieldText(ftp.PassWord);
  record.FTPPut.RemotePath = FieldText(ftp.RemotePath);
  record.FTPPut.Port = ftp.FtpServerPort;
}

// The RINEX codes set two fields, type and version, and BlockCode needs both to find the code
// again. The other codes leave rinexVersion as it was.
void FileType(T820Pro_DataRecord& record, uint8_t code) {
  switch (code) {
    case kDWX: record.fileType = DataRecord::DWX; break;
    case kRinex302:
      record.fileType = DataRecord::RINEX;
      record.rinexVersion = RinexConvert::RINEX_3_02;
      break;
    case kBINEX: record.fileType = DataRecord::BINEX; break;
    case kRinex210:
      record.fileType = DataRecord::RINEX;
      record.rinexVersion = RinexConvert::RINEX_2_10;
      break;
    case kRinex304:
      record.fileType = DataRecord::RINEX;
      record.rinexVersion = RinexConvert::RINEX_3_04;
      break;
    case kRTCM: record.fileType = DataRecord::RTCM3; break;
    case kNMEA: record.fileType = DataRecord::NMEA; break;
    // The channel's type carries the block's own number 11 here, through a cast. BlockCode and
    // WriteIntervals switch on an int so that this number can stand beside the enum's labels.
    case kIonoScin: record.fileType = static_cast<DataRecord::FileType>(kIonoScin); break;
    case kPWV: record.fileType = DataRecord::PWV; break;
    case kIonosphere: record.fileType = DataRecord::BIN; break;
    default: break;  // the compact raw stream and unknown codes keep the channel's type
  }
}

// The block's code of the channel's type; false when it has none.
bool BlockCode(const T820Pro_DataRecord& record, uint8_t& code) {
  // The reverse of FileType. On false, code is not touched, so the caller's block keeps the code
  // it had.
  switch (static_cast<int>(record.fileType)) {
    case DataRecord::DWX: code = kDWX; return true;
    case DataRecord::RINEX:
      switch (record.rinexVersion) {
        case RinexConvert::RINEX_2_10: code = kRinex210; return true;
        case RinexConvert::RINEX_3_02: code = kRinex302; return true;
        case RinexConvert::RINEX_3_04: code = kRinex304; return true;
        default: return false;
      }
    case DataRecord::BINEX: code = kBINEX; return true;
    case DataRecord::RTCM3: code = kRTCM; return true;
    case DataRecord::NMEA: code = kNMEA; return true;
    case kIonoScin: code = kIonoScin; return true;
    case DataRecord::PWV: code = kPWV; return true;
    case DataRecord::BIN: code = kIonosphere; return true;
    default: return false;
  }
}

// The folder name without the channel's "n-"; a name written without it is
// taken whole. Empty when the block names nothing.
std::string FolderName(const RecUsrConfig& block, int n) {
  // For channel 2, "2-north" gives "north", "3-north" stays whole, and "2-" gives an empty name.
  const std::string text = FieldText(block.RecName);
  const std::string prefix = std::to_string(n) + "-";
  if (text.compare(0, prefix.size(), prefix) == 0) return text.substr(prefix.size());
  return text;
}

// When the filter has no interval for the type, the slot keeps its value, so the block's earlier
// number survives a write-back.
bool Interval(const GNSSMessage_Filter& filter, const GNSS_Message_Type& type, float& slot) {
  const std::optional<double> found = filter.interval(type);
  if (!found) return false;
  slot = static_cast<float>(*found);
  return true;
}

void WriteIntervals(T820Pro_DataRecord& record, SampleInterval& s, uint8_t& childType) {
  GNSSMessage_Filter& filter = record.filter;
  switch (static_cast<int>(record.fileType)) {
    case DataRecord::DWX:
    case DataRecord::RINEX: {
      // Taken from the descriptions that RawGroup left, not from the filter's entries, whose
      // ephemeris interval may have been raised to 60.
      const double range = filter.Describe["RangecmpInterval"].To<double>();
      s.rawData[0] = static_cast<float>(range);
      VLOG_200("", "Describe[RangecmpInterval].To<double>() %f", range);
      VLOG_200("", "RecUsr.sampleIntl.rawData[0] %f", static_cast<double>(s.rawData[0]));
      s.rawData[1] = static_cast<float>(filter.Describe["RawEpochInterval"].To<double>());
      VLOG_200("", "RecUsr.sampleIntl.rawData[1] %f", static_cast<double>(s.rawData[1]));
      break;
    }
    case DataRecord::RTCM3:
      // Looks up 1074 to 1077 in turn; the first one found gives both the interval and the
      // childType, which BuildFilter hands to RTCMGroup as its level.
      for (int level = 4; level <= 7; ++level) {
        if (Interval(filter, Name::RTCM3(1070 + level), s.rtcm[0])) {
          childType = static_cast<uint8_t>(level);
          break;
        }
      }
      // One message stands for each group: RTCMGroup gave the station messages one common interval
      // and the ephemerides another.
      Interval(filter, Name::RTCM3(1005), s.rtcm[1]);
      Interval(filter, Name::RTCM3(1019), s.rtcm[2]);
      break;
    case DataRecord::NMEA: {
      static const char* const kSentences[7] = {"gpgga", "gpgsa", "gpgsv", "gprmc", "gpvtg", "gpzda", "gppwv"};
      for (int i = 0; i < 7; ++i) Interval(filter, Name::Sentence(kSentences[i]), s.nmea[i]);
      break;
    }
    case kIonoScin: s.rawData[0] = 60.0f; break;
    default: break;
  }
}

}  // namespace

namespace VandraBridge_Record {

// On false, seconds is left as it was.
bool FileSeconds(float fileRecInterval, int& seconds) {
  if (!std::isfinite(fileRecInterval)) return false;
  // Nearest second: the float of a length written back from whole seconds
  // lies a little below or above it.
  const double x = static_cast<double>(fileRecInterval);
  // 0.15 is 15 minutes, 900 s; 2.0 is two hours, 7200 s. The float nearest 0.29 gives about
  // 1739.99995, which truncation would make 1739 instead of 1740.
  const double s = std::round(x < 1.0 ? x * 100.0 * 60.0 : x * 60.0 * 60.0);
  // Tested before the cast, because converting a double outside the range of int is undefined.
  if (s < std::numeric_limits<int>::min() || s > std::numeric_limits<int>::max()) return false;
  seconds = static_cast<int>(s);
  return true;
}

// 1800 s gives 0.3 and 5400 s gives 1.5. The switch is at 3600 s, so the minute form ends near
// 0.5998 and cannot be taken for hours. A block value of 0.9, also 5400 s, therefore comes back as
// 1.5.
float FileRecInterval(int seconds) {
  const double f = seconds;
  return static_cast<float>(seconds > 3599 ? f / 60.0 / 60.0 : f / 100.0 / 60.0);
}

double RangeInterval(float slot) {
  // Written as a negation so that a NaN also ends at 0.1.
  if (!(static_cast<double>(slot) > 0.1)) return 0.1;
  const float ms = slot * 1000.0f;
  // Values too large for the conversion to long long, infinity included, are returned unrounded.
  if (!(ms < 1e15f)) return static_cast<double>(slot);
  // The slot 0.2f is about 0.200000003 in double; times 1000 it is 200 in single precision, and
  // the result is a plain 0.2.
  return static_cast<double>(static_cast<long long>(static_cast<double>(ms) + 0.5)) / 1000.0;
}

}  // namespace VandraBridge_Record

void VandraBridge_ShareMemoryChange_DataRecord_ConfigChange(T820Pro_DataRecord* record) {
  const int n = record->index;
  VLOG_200("", "VandraBridge dataRecord(%d) Config Change!", n);
  RecUsrConfig block{};
  // This accessor counts channels from 0, while those for the push block, the RINEX header and the
  // store take the 1-based number.
  FirmwareReadCorsRecUsrConfig(&block, n - 1);

  record->Enable = block.Available != 0;
  record->recordDevice = block.RecDevice != 0 ? T820Pro_DataRecord::USBDisk : T820Pro_DataRecord::Internal;
  VLOG_200("", "RecUsr.RecDevice %d", block.RecDevice);
  VLOG_200("", "dataRecord->recordDevice %d", static_cast<int>(record->recordDevice));
  FileType(*record, block.FileType);

  const std::string name = FolderName(block, n);
  if (!name.empty()) record->RecordName = name;  // Change refuses what is no single plain name

  // A refused file length or size limit is logged and leaves the channel's old value; the rest of
  // the block is still applied.
  int seconds = 0;
  if (VandraBridge_Record::FileSeconds(block.FileRecInterval, seconds))
    record->schedule.File_Interval = seconds;
  else
    VLOG_ERROR("dataRecord(%d): file length %f refused", n, static_cast<double>(block.FileRecInterval));

  // In double: a product in single precision makes 30000 MB 30000001024 bytes.
  const double bytes = static_cast<double>(block.RecMaxSpace) * static_cast<double>(1_MB);
  // A NaN fails the first comparison. The upper bound lies just under the largest 64-bit value,
  // about 9.22e18, so the cast stays in range.
  if (bytes >= 0.0 && bytes < 9.2e18)
    record->MaxSize = static_cast<std::int64_t>(bytes);
  else
    VLOG_ERROR("dataRecord(%d): size limit %f MB refused", n, static_cast<double>(block.RecMaxSpace));

  // Rebuilt aside: a filter that wants what the channel's does leaves it
  // running, its pass times kept.
  GNSSMessage_Filter filter;
  BuildFilter(filter, block);
  record->SetFilter(std::move(filter));

  ReadPush(*record);

  char station[64] = {};
  FirmwareReadCorsStationID(station);
  // The id may fill its 16 bytes with no terminator, so the length is capped before the string is
  // built.
  record->FilePrefixName = std::string(station, strnlen(station, 16));

  RinexHeaderInfo rinex{};
  FirmwareReadCorsRinexHeaderInfo(&rinex, static_cast<unsigned char>(n));
  record->Observer_Name = FieldText(rinex.ObserverName);
  record->Agency_Name = FieldText(rinex.AgencyName);

  record->schedule.scheduleType = static_cast<Vandra_Module::DataRecord_Schedule::Type>(block.schedule.scheduleType);
  // Widened before the addition, so a start time near the 32-bit limit cannot overflow. A stored 0
  // becomes 28800, and the write-back subtracts the same offset.
  record->schedule.startTime = Vandra::TimePoint(static_cast<long long>(block.schedule.startTime) + kStartTimeOffset);
  VLOG_200("", "dataRecord->schedule.startTime:");
  record->schedule.startTime.Print();
  record->schedule.duration_s = block.schedule.duration_s;
  record->schedule.startTime_in_day_s = block.schedule.startTime_in_day_s;

  record->Change();
}

void VandraBridge_ShareMemoryChange_DataRecord_PushChange(T820Pro_DataRecord* record) {
  VLOG_200("", "VandraBridge dataRecord(%d) FTP Config Change!", record->index);
  ReadPush(*record);
  record->Change();
}

void VandraBridge_SetShareMemory_DataRecord_ConfigChange(T820Pro_DataRecord* record) {
  const int n = record->index;
  VLOG_200("", "VandraBridge SetShareMemory dataRecord(%d) Config Change!", n);
  RecUsrConfig block{};
  // The stored block is the starting point: the code below replaces single fields, and the store
  // then takes the whole block.
  FirmwareReadCorsRecUsrConfig(&block, n - 1);

  block.Available = record->Enable ? 1 : 0;
  block.RecDevice = record->recordDevice != 0 ? 1 : 0;
  // The result is not needed: for a type without a code the block keeps its old one.
  BlockCode(*record, block.FileType);

  // The channel number goes in front: "north" on channel 2 is stored as "2-north", which
  // FolderName undoes.
  ShmSetText(block.RecName, (std::to_string(n) + "-" + record->RecordName).c_str());
  VLOG_200("", "Folder name:%s", Vandra::Utilities_String::EscapeControlBytes(FieldText(block.RecName)).c_str());

  VLOG_200("", "dataRecord->schedule.File_Interval %d", record->schedule.File_Interval);
  block.FileRecInterval = VandraBridge_Record::FileRecInterval(record->schedule.File_Interval);
  VLOG_200("", "RecUsr.File_Interval %f", static_cast<double>(block.FileRecInterval));

  block.RecMaxSpace = static_cast<float>(static_cast<std::uint64_t>(record->MaxSize) / 1_MB);

  WriteIntervals(*record, block.sampleIntl, block.childType);

  // Written as part of the recording block, whereas ReadPush fetches the push settings through
  // their own accessor.
  RecUsrFtpConfig& ftp = block.RecPushConfig;
  ftp.Enable = record->FTPPut.Enable ? 1 : 0;
  ftp.FtpServerPort = record->FTPPut.Port;
  ShmSetText(ftp.FtpServerAddr, record->FTPPut.Host.c_str());
  ShmSetText(ftp.UsrName, record->FTPPut.Username.c_str());
  ShmSetText(ftp.PassWord, record->FTPPut.Password.c_str());
  ShmSetText(ftp.RemotePath, record->FTPPut.RemotePath.c_str());
  ShmSetText(block.rinexInfo.ObserverName, record->Observer_Name.c_str());
  ShmSetText(block.rinexInfo.AgencyName, record->Agency_Name.c_str());

  block.schedule.scheduleType = record->schedule.scheduleType;
  block.schedule.startTime = static_cast<int32_t>(record->schedule.startTime.Timestamp() - kStartTimeOffset);
  VLOG_200("", "dataRecord->schedule.startTime:");
  record->schedule.startTime.Print();
  block.schedule.duration_s = record->schedule.duration_s;
  block.schedule.startTime_in_day_s = record->schedule.startTime_in_day_s;

  // The return skips both calls below: the poll may only be told of a block that really was
  // stored, or its copy would differ from shared memory.
  if (FirmwareSetCorsRecUsrConfig(&block, static_cast<unsigned int>(n)) != 0) {
    VLOG_ERROR("dataRecord(%d): settings not stored in shared memory (%.0f MB exceed the storage's space)", n,
               static_cast<double>(block.RecMaxSpace));
    return;
  }
  VandraBridge_Poll_StationWroteRecord(n);
  FirmwareSetCorsConfigSave(1);
}

long long VandraBridge_DataRecord_SpaceLeftMB(T820Pro_DataRecord* record) {
  return FirmwareReadCorsRecUsrSpaceLeft(static_cast<unsigned int>(record->index));
}

void VandraBridge_SetShareMemory_StationID() {
  if (glo_dataRecords.empty() || glo_dataRecords[0] == nullptr) return;
  // All 16 bytes are the id's: a 16-character prefix fills the field.
  char id[17] = {};
  const std::string& prefix = glo_dataRecords[0]->FilePrefixName;
  // The array is one byte longer than the id and zero-filled, so a shorter prefix is followed by
  // zeros and the text stays terminated. A longer prefix is cut at 16.
  std::memcpy(id, prefix.data(), std::min<std::size_t>(prefix.size(), 16));
  FirmwareSetCorsStationID(id);
  VandraBridge_Poll_StationWroteStationID();
  // The board gets it now, not at the poll's next tick.
  VandraBridge_StationIDToBoard();
}
