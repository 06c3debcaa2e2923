#include "DataRecord.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "GNSS_Filter_Preset.h"
#include "GNSS_Message_Name.h"
#include "GNSS_Utilities.h"
#include "Vandra_Logger.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"
#include "Vandra_Utilities_Dir.h"
#include "Vandra_Utilities_String.h"

namespace Vandra_Module {

using Vandra::Utilities_String::EscapeControlBytes;

namespace {

const char* const kGreen = "\33[92m";

bool IsType(const GNSS_Message& m, GNSS_Message_Type::Type kind, const char* name) {
  return m.messageType.type == kind && m.messageType.name == name;
}

// The board's meteorological message as types hold its name ("RTCM999").
const char* Rtcm999Name() {
  static const std::string name = GNSS_Message_Name::RTCM3(999).name;
  return name.c_str();
}

bool IsBinaryLog(const GNSS_Message& m) { return m.messageType.type == GNSS_Message_Type::Novatel; }

bool IsCalibratingMsm(const GNSS_Message& m) {
  if (m.messageType.type != GNSS_Message_Type::RTCM3) return false;
  const int n = m.messageType.id.To<int>();
  const int base = n / 10 * 10;
  const int kind = n % 10;
  return (base == 1070 || base == 1080 || base == 1090 || base == 1120) && kind >= 4 && kind <= 7;
}

// A time stamp of 0 is a frame that carries no time.
bool Untimed(const GNSS_Message& m) { return m.time == Vandra::TimePoint(); }

// What moves a channel's clock, and so its time scale: the binary logs (GPS
// time), GPZDA (UTC), or nothing. The one grouping of the file types by
// clock: message routing and a reopen's keeping of the clock both ask it.
enum class ClockScale { None, BinaryLogs, Zda };
ClockScale ScaleOf(int fileType) {
  switch (fileType) {
    case DataRecord::DWX:
    case DataRecord::RINEX:
    case DataRecord::BIN:
    case DataRecord::RTCM3:
    case DataRecord::DWZ: return ClockScale::BinaryLogs;
    case DataRecord::NMEA:
    case DataRecord::PWV: return ClockScale::Zda;
    default: return ClockScale::None;
  }
}

// What a filter passes, without the description of how it was made.
std::string Wanted(const GNSSMessage_Filter& filter) {
  Vandra::JSON json = filter.toJSON();
  Vandra::JSON list = json["list"];
  return Vandra::JSON(filter.enable).dumpMinify() + list.dumpMinify();
}

}  // namespace

RecordTypeNames RawTypeNames(int fileType) {
  switch (fileType) {
    case DataRecord::RTCM3: return {"RTCM", ".rtcm"};
    case DataRecord::DWX: return {"DWX", ".DWX"};
    case DataRecord::BINEX: return {"BINCX", ".binex"};
    case DataRecord::NMEA: return {"NMEA", ".nmea"};
    case DataRecord::DWZ: return {"DWZ", ".dwz"};
    case DataRecord::PWV: return {"PWV", ".pwv"};
    case DataRecord::BIN: return {"Ionosphere", ".bin"};
    default: return {".dat", ".dat"};
  }
}

// ---------------------------------------------------------------- DataRecord

DataRecord::DataRecord(int index_, GNSS_Module* gnss_)
    : Module("DataRecord", index_), gnss(gnss_), index(index_), push_(NewPushTarget()) {
  filter = GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0);
  FilesClosed_Callback = [this](const std::vector<std::string>& paths, Vandra::TimePoint dataTime) {
    StartPush(paths, dataTime);
  };
}

bool DataRecord::ValidInterval(long long seconds) {
  if (seconds >= 1 && seconds <= INT_MAX) return true;
  VLOG_ERROR("File_Interval %lld refused: a file interval is at least 1 s", seconds);
  return false;
}

bool DataRecord::ValidName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void DataRecord::SaveJson(Vandra::JSON& section) {
  section["Enable"] = Enable;
  section["fileType"] = static_cast<int>(fileType);
  Vandra::JSON& s = section["schedule"];
  s["scheduleType"] = static_cast<int>(schedule.scheduleType);
  s["File_Interval"] = schedule.File_Interval;
  s["startTime"] = static_cast<long long>(schedule.startTime.Timestamp());
  s["duration_s"] = schedule.duration_s;
  s["startTime_in_day_s"] = schedule.startTime_in_day_s;
  section["MaxSize"] = static_cast<long long>(MaxSize);
  section["filter"] = filter.toJSON();
  section["rinexVersion"] = static_cast<int>(rinexVersion);
  section["Observer_Name"] = Observer_Name;
  section["Agency_Name"] = Agency_Name;
  Vandra::JSON& f = section["FTPPut"];
  f["Enable"] = FTPPut.Enable;
  f["Host"] = FTPPut.Host;
  f["Port"] = FTPPut.Port;
  f["Username"] = FTPPut.Username;
  f["Password"] = FTPPut.Password;
  f["RemotePath"] = FTPPut.RemotePath;
}

void DataRecord::LoadJson(Vandra::JSON& section) {
  Enable = section["Enable"].Def(false);
  fileType = static_cast<FileType>(section["fileType"].Def(7));
  Vandra::JSON& s = section["schedule"];
  schedule.scheduleType = static_cast<DataRecord_Schedule::Type>(s["scheduleType"].Def(0));
  const long long interval = static_cast<long long>(s["File_Interval"].Def(static_cast<std::uint64_t>(60)));
  schedule.File_Interval = ValidInterval(interval) ? static_cast<int>(interval) : 60;
  appliedInterval_ = schedule.File_Interval;
  schedule.startTime = Vandra::TimePoint(static_cast<long long>(s["startTime"].Def(0LL)));
  schedule.duration_s = static_cast<int>(s["duration_s"].Def(static_cast<std::uint64_t>(60)));
  schedule.startTime_in_day_s = s["startTime_in_day_s"].Def(0);
  MaxSize = section["MaxSize"].Def(static_cast<long long>(1073741824));
  Vandra::JSON& f = section["filter"];
  filter = f.IsNull() ? GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0) : GNSSMessage_Filter::Prase(f);
  rinexVersion = static_cast<RinexConvert::Version>(section["rinexVersion"].Def(2));
  Observer_Name = section["Observer_Name"].Def(std::string());
  Agency_Name = section["Agency_Name"].Def(std::string());
  Vandra::JSON& p = section["FTPPut"];
  FTPPut.Enable = p["Enable"].Def(false);
  FTPPut.Host = p["Host"].Def(std::string("127.0.0.1"));
  FTPPut.Port = p["Port"].Def(21);
  FTPPut.Username = p["Username"].Def(std::string());
  FTPPut.Password = p["Password"].Def(std::string());
  FTPPut.RemotePath = p["RemotePath"].Def(std::string());
}

int DataRecord::Init(std::string rootPath, int productBranch, int product, int beidouOnly) {
  Prepare(std::move(rootPath), productBranch, product, beidouOnly);
  return DataRecord::Change();
}

void DataRecord::Prepare(std::string rootPath, int productBranch, int product, int beidouOnly) {
  RootPath = std::move(rootPath);
  Product_Branch = productBranch;
  Product = product;
  Path = RootPath + "/Rec" + (index != 0 ? "-" + std::to_string(index) : std::string());
  Load();
  rinexrecorder.SetDBD(beidouOnly);
  if (gnss != nullptr) gnss->MessagePublisher.Subscribe([this](GNSS_Message* m) { MessageHandler(m); });
  rinexrecorder.GetRinexFileName_Callback = [this](char letter) { return DataRecord::RinexFileName(letter); };
  recorder.GetFileName_Callback = [this] { return DataRecord::RawFileName(); };
  rinexrecorder.FileClosedEvent_Callback = [this] { RinexClosed(); };
  recorder.FileClosedEvent_Callback = [this] { RawClosed(); };
  enableControl.AddControler(&Enable);
}

Vandra::JSON DataRecord::RecordingSettings() {
  Vandra::JSON settings(Vandra::JSON::Object);
  SaveJson(settings);
  settings["FTPPut"] = Vandra::JSON();
  settings["MaxSize"] = Vandra::JSON();
  settings["filter"] = Wanted(filter);
  settings["on"] = enableControl.Get();
  settings["Path"] = Path;
  if (fileType == RINEX && gnss != nullptr) {
    // The header and the converter follow the systems the board tracks.
    const auto& sys = gnss->satelliteSystem;
    settings["systems"] = std::string{sys.GPS_Enable ? 'G' : '-', sys.BD2_Enable || sys.BD3_Enable ? 'C' : '-',
                                      sys.Glonass_Enable ? 'R' : '-', sys.Galileo_Enable ? 'E' : '-',
                                      sys.QZSS_Enable ? 'J' : '-'};
  }
  return settings;
}

void DataRecord::SetFilter(GNSSMessage_Filter wanted) {
  if (Wanted(wanted) == Wanted(filter)) {
    filter.Describe = std::move(wanted.Describe);
    return;
  }
  filter = std::move(wanted);
}

int DataRecord::Change() {
  // A refused interval never reaches the schedule's division.
  if (!ValidInterval(schedule.File_Interval)) schedule.File_Interval = appliedInterval_;
  appliedInterval_ = schedule.File_Interval;
  // Before the recorders close: what they close is pushed with these.
  ApplyPushSettings();
  // Messages that carry no time are spaced by the channel's clock, which
  // follows the messages' own.
  filter.clock = [this] { return recordTime - Vandra::TimePoint(); };
  filter.output = "recording channel " + std::to_string(index);
  // The size limit holds from the next write on.
  recorder.MaxSize = MaxSize;
  rinexrecorder.MaxSize = MaxSize;
  // A change of the push or the size limit alone, or of nothing, leaves
  // the recording as it runs: setting it up anew opens the minute's file
  // again, loses the clock until the next clock message and lets the
  // station messages of the minute pass a second time.
  Vandra::JSON recording = RecordingSettings();
  if (recording == appliedRecording_) return Save();
  // A channel that goes on recording by the same clock keeps it: cleared,
  // it drops what arrives before the next message that sets it, and on an
  // RTCM channel the epoch's MSMs, which only correct a running clock, come
  // after its binary logs. A channel that was off has a stale clock.
  const bool wasOn = !appliedRecording_.IsNull() && appliedRecording_["on"].Def(false);
  const bool keepClock = wasOn && ScaleOf(appliedRecording_["fileType"].Def(0)) == ScaleOf(fileType);
  appliedRecording_ = std::move(recording);
  const bool on = enableControl.Get();
  if (gnss != nullptr) {
    if (on) {
      gnss->AddFilter(&filter);
    } else {
      gnss->deleteFilter(&filter);
    }
  }
  if (on) {
    if (!keepClock) {
      recordTime = Vandra::TimePoint();
      clockTimes_ = GNSSMessage_Filter();
    }
    const auto mode = Vandra::AsyncStream::File::Write_Buffered_Flush;
    if (fileType == RINEX) {
      rinexrecorder.MeteorologyEnable = rinexVersion == RinexConvert::RINEX_3_02 || rinexVersion == RinexConvert::RINEX_3_04;
      bool gps = true, bds = true, glo = true, gal = true, qzss = true;
      if (gnss != nullptr) {
        const auto& sys = gnss->satelliteSystem;
        gps = sys.GPS_Enable;
        bds = sys.BD2_Enable || sys.BD3_Enable;
        glo = sys.Glonass_Enable;
        gal = sys.Galileo_Enable;
        qzss = sys.QZSS_Enable;
      }
      rinexConvert.Set(rinexVersion, gps, bds, glo, gal, qzss);
      // A file of the former type would otherwise stay open until the
      // channel is switched off.
      recorder.close();
      rinexrecorder.Set(Path, schedule.File_Interval, MaxSize, 10000, false, mode, 60);
      rinexrecorder.open();
    } else {
      rinexrecorder.close();
      recorder.Set(Path, schedule.File_Interval, MaxSize, 10000, false, mode, 60);
      recorder.open();
    }
  } else {
    rinexrecorder.close();
    recorder.close();
    // Nothing more is added to them.
    ReleaseHeld(true);
  }
  return Save();
}

// ---- clock and schedule

void DataRecord::SetTime(Vandra::TimePoint t) {
  recordTime = t;
  if (schedule.fileOpen && schedule.Check_Stop(t)) {
    VLOG(200, "", kGreen, "schedule: close file");
    if (fileType == RINEX) {
      rinexrecorder.FileClose();
    } else {
      recorder.FileClose();
    }
  }
  if (!schedule.fileOpen && schedule.Check_Start(t)) {
    VLOG(200, "", kGreen, "schedule: open file");
    if (fileType == RINEX) {
      rinexrecorder.FileOpen();
    } else {
      recorder.FileOpen();
    }
  }
  schedule.lastMessageTime = t;
  // A file closed earlier is final once the clock names another file.
  if (!held_.empty()) ReleaseHeld(false);
}

void DataRecord::SetTimeCalibrate(Vandra::TimePoint t) {
  if (recordTime.Timestamp() == 0) return;
  const long long a = static_cast<long long>(recordTime.Timestamp_Double() * 1000.0);
  const long long b = static_cast<long long>(t.Timestamp_Double() * 1000.0);
  const long long x = calibrateTime(a, b, 10000);
  SetTime(Vandra::TimePoint(static_cast<double>(x) / 1000.0));
}

long long DataRecord::calibrateTime(long long a, long long b, long long p) {
  const long long r = b % p;
  const long long c1 = ((a - p) / p) * p + r;
  const long long c2 = (a / p) * p + r;
  const long long c3 = ((a + p) / p) * p + r;
  const long long d1 = std::llabs(c1 - a), d2 = std::llabs(c2 - a), d3 = std::llabs(c3 - a);
  if (d1 <= d2 && d1 <= d3) return c1;
  if (d2 <= d1 && d2 <= d3) return c2;
  return c3;
}

// ---- message routing

bool DataRecord::ClockSource(const GNSS_Message& m, bool& calibrate) const {
  calibrate = false;
  switch (ScaleOf(fileType)) {
    case ClockScale::BinaryLogs:
      if (IsBinaryLog(m)) return true;
      // The streams of RTCM 3 carry MSM between the board's logs.
      calibrate = (fileType == RTCM3 || fileType == DWZ) && IsCalibratingMsm(m);
      return calibrate;
    case ClockScale::Zda:
      if (IsType(m, GNSS_Message_Type::NMEA, "GPZDA")) return true;
      calibrate = IsType(m, GNSS_Message_Type::NMEA, "GPGGA");
      return calibrate;
    case ClockScale::None: return false;
  }
  return false;
}

void DataRecord::MessageHandler(GNSS_Message* message) {
  if (message == nullptr || !enableControl.Get()) return;
  bool calibrate = false;
  // A frame without a time stamp neither sets nor corrects the clock, nor
  // one of another clock than the board's.
  if (ClockSource(*message, calibrate) && !Untimed(*message) && BoardsTime(*message)) {
    if (calibrate) {
      SetTimeCalibrate(message->time);
    } else {
      SetTime(message->time);
    }
  }
  if (recordTime.Timestamp() == 0) return;
  if ((fileType == RINEX || fileType == DWX) && (gnss == nullptr || gnss->BESTXYZ.X == 0.0)) return;
  if (!schedule.fileOpen) return;
  if (!filter.check(*message)) return;
  VLOG(200, "", "", "\t\tRec-%d Write %s\n", index, message->messageType.toString().c_str());
  Route(*message);
}

bool DataRecord::BoardsTime(const GNSS_Message& message) {
  if (!clockTimes_.interval(message.messageType)) {
    clockTimes_.quiet = true;
    clockTimes_.want(message.messageType, 0.001);
  }
  return clockTimes_.check(message);
}

bool DataRecord::Fresh(const Vandra::TimePoint& epoch) const { return !(recordTime - epoch > 7200.0); }

namespace {

// Writes the header through `write` while the file still needs it; the flag
// is cleared only when the header reached the file.
template <typename Write>
void HeaderOnce(bool& first, const char* flagName, Write&& write, const std::function<std::string()>& header) {
  if (flagName != nullptr) VLOG(200, "", kGreen, "%s:%d", flagName, first ? 1 : 0);
  if (!first) return;
  if (write(header()) > 0) first = false;
  if (flagName != nullptr) VLOG(200, "", kGreen, "%s:%d", flagName, first ? 1 : 0);
}

// The navigation file of one system: its first-write flag (and the flag's
// name in the log, if logged), its writer and its header label (none: the
// GPS header).
struct NavTarget {
  bool* first;
  const char* flagName;
  int (RinexFileRecorder::*write)(std::string);
  const char* label;
};

}  // namespace

void DataRecord::RouteRinexObservation(GNSS_Message& message) {
  auto* log = dynamic_cast<GNSS_RANGECMPB*>(&message);
  if (log == nullptr) return;
  RinexFileRecorder& r = rinexrecorder;
  VLOG(200, "", kGreen, "RANGECMPB to Rinex");
  VLOG(200, "", kGreen, "Observation_first:%d", r.Observation_first ? 1 : 0);
  if (r.Observation_first) {
    VLOG(300, "", "\33[94m", "Generate_Rinex_Head_O");
    const double interval = filter.interval(message.messageType).value_or(1.0);
    // The board gives its antenna's position; the header takes the marker
    // under it, the antenna's height apart (a reader adds the two).
    const double height = gnss->antenna.Real_Height;
    const auto marker =
        GNSS_Utilities::MarkerBelowAntenna(gnss->BESTXYZ.X, gnss->BESTXYZ.Y, gnss->BESTXYZ.Z, height);
    rinexConvert.glonassFrequencies.clear();
    for (const auto& e : gnss->GLORAWEPHEM_Map) {
      const GNSS_GLORAWEPHEM& eph = e.second;
      if (eph.Slot >= 1 && eph.Slot <= 24 && eph.FrequencyChannel >= -7 && eph.FrequencyChannel <= 6)
        rinexConvert.glonassFrequencies[eph.Slot] = eph.FrequencyChannel;
    }
    const std::string header =
        rinexConvert.Generate_Rinex_Head_O(recordTime, marker[0], marker[1], marker[2], height, Observer_Name,
                                           Agency_Name, interval, gnss->antenna.CurrentAntennaType.Name,
                                           Product_Branch, Product);
    if (r.write_Observation(header) > 0) r.Observation_first = false;
    VLOG(200, "", kGreen, "Observation_first:%d", r.Observation_first ? 1 : 0);
  }
  r.write_Observation(rinexConvert.RANGECMPB_To_Rinex(log));
}

void DataRecord::Route(GNSS_Message& m) {
  using T = GNSS_Message_Type;
  RinexFileRecorder& r = rinexrecorder;
  const bool rinex = fileType == RINEX;
  const bool dwx = fileType == DWX;
  // One passing ephemeris: its own record (or, raw, its own frame), its
  // file's header first. Rewriting the stored set at every passing
  // ephemeris filled the files with copies.
  auto ephemeris = [&](auto* e, const char* line, auto convert, const NavTarget& target) {
    if (e == nullptr || !Fresh(e->Epoch)) return;
    if (dwx) {
      recorder.write(m.raw.data(), m.raw.size());
      return;
    }
    VLOG(200, "", kGreen, "%s", line);
    const std::string text = (rinexConvert.*convert)(e);
    HeaderOnce(*target.first, target.flagName, [&](std::string h) { return (r.*target.write)(std::move(h)); },
               [&] {
                 return target.label != nullptr
                            ? rinexConvert.Generate_Rinex_Head_GLC(recordTime, target.label, Product_Branch)
                            : rinexConvert.Generate_Rinex_Head_N(recordTime, Product_Branch);
               });
    (r.*target.write)(text);
  };
  if (rinex || dwx) {
    if (IsType(m, T::Novatel, "RANGECMP")) {
      if (rinex) RouteRinexObservation(m);
      if (dwx) recorder.write(m.raw.data(), m.raw.size());
    } else if (IsType(m, T::Novatel, "RAWEPHEM")) {
      auto* e = dynamic_cast<GNSS_RAWEPHEM*>(&m);
      const NavTarget gps{&r.GPS_first, "GPS_first", &RinexFileRecorder::write_GPS, nullptr};
      const NavTarget qzss{&r.QZSS_first, "QZSS_first", &RinexFileRecorder::write_QZSS, "J: QZSS             "};
      ephemeris(e, "RAWEPHEMB to Rinex", &RinexConvert::RAWEPHEM_To_Rinex, e != nullptr && e->IsQZSS ? qzss : gps);
    } else if (IsType(m, T::Novatel, "GLORAWEPHEM")) {
      ephemeris(dynamic_cast<GNSS_GLORAWEPHEM*>(&m), "GLORAWEPHEMB to Rinex", &RinexConvert::GLORAWEPHEM_To_Rinex,
                NavTarget{&r.GLONASS_first, "GLONASS_first", &RinexFileRecorder::write_GLONASS, "R: GLONASS          "});
    } else if (IsType(m, T::Novatel, "GALEPHEMERIS")) {
      ephemeris(dynamic_cast<GNSS_GALRAWEPHEM*>(&m), "GALRAWEPHEMB to Rinex", &RinexConvert::GALRAWEPHEM_To_Rinex,
                NavTarget{&r.Galileo_first, "Galileo_first", &RinexFileRecorder::write_Galileo, "E: Galileo          "});
    } else if (IsType(m, T::Novatel, "BD2RAWEPHEM")) {
      ephemeris(dynamic_cast<GNSS_BD2RAWEPHEM*>(&m), "BD2RAWEPHEMB to Rinex", &RinexConvert::BD2RAWEPHEM_To_Rinex,
                NavTarget{&r.BDS_first, nullptr, &RinexFileRecorder::write_BDS, "C: BeiDou           "});
    } else if (IsType(m, T::RTCM3, Rtcm999Name())) {
      auto* met = dynamic_cast<GNSS_RTCM999Message*>(&m);
      if (met == nullptr) return;
      VLOG(200, "", kGreen, "RTCM_999 to Rinex");
      const std::string text = rinexConvert.MeteoData_To_Rinex(met, gnss->LastBinaryTime);
      HeaderOnce(r.Meteorology_first, nullptr, [&](std::string h) { return r.write_Meteorology(std::move(h)); },
                 [&] { return rinexConvert.MeteoData_Rinex_Head_GLC(recordTime, " ", Product_Branch); });
      r.write_Meteorology(text);
    }
    return;
  }
  switch (fileType) {
    case RTCM3:
    case DWZ:
    case NMEA:
    case PWV:
    case BIN: recorder.write(m.raw.data(), m.raw.size()); break;
    default: break;
  }
}

// ---- closed files

// A closed file is pushed once it is final (ReleaseHeld): pushed at every
// close, a file that the next period of the same minute, or the period a
// Change cut short, goes on writing reached the server in pieces, each
// push overwriting the last.
void DataRecord::RawClosed() {
  VLOG(200, "", kGreen, "recorder.FileClosedEvent_Callback");
  if (!FTPPut.Enable || !FilesClosed_Callback) return;
  Hold({recorder.file.path}, false);
}

void DataRecord::RinexClosed() {
  VLOG(200, "", kGreen, "rinexrecorder.FileClosedEvent_Callback");
  if (!FTPPut.Enable || !FilesClosed_Callback) return;
  // Only the files the period wrote exist.
  Hold(rinexrecorder.ClosedPaths(), true);
}

// ---- base names

std::string DataRecord::RinexFileName(char letter) {
  const int year = recordTime.ToUTC(0).year;
  return recordTime.Format_UTC("yyyyMMdd/") + "PemuGNSS_" + recordTime.Format_UTC("HHmmss") + "." +
         std::to_string(year % 100) + letter;
}

std::string DataRecord::RawFileName() {
  const char* ext = ".dat";
  switch (fileType) {
    case RTCM3: ext = ".rtcm"; break;
    case DWX: ext = ".dwx"; break;
    case BINEX: ext = ".binex"; break;
    case NMEA: ext = ".nmea"; break;
    case DWZ: ext = ".dwz"; break;
    case PWV: ext = ".pwv"; break;
    case BIN: ext = ".bin"; break;
    default: break;
  }
  return recordTime.Format_UTC("yyyyMMdd/") + "PemuGNSS_" + recordTime.Format_UTC("HHmmss") + ext;
}

// ------------------------------------------------------------ T820Pro_DataRecord

T820Pro_DataRecord::T820Pro_DataRecord(int index_, GNSS_Module* gnss_)
    : Module("DataRecord", index_), DataRecord(index_, gnss_) {
  RecordName.clear();
  FilePrefixName.clear();
}

void T820Pro_DataRecord::SaveJson(Vandra::JSON& section) {
  DataRecord::SaveJson(section);
  section["RecordName"] = RecordName;
  section["FilePrefixName"] = FilePrefixName;
  section["recordDevice"] = static_cast<int>(recordDevice);
}

void T820Pro_DataRecord::LoadJson(Vandra::JSON& section) {
  DataRecord::LoadJson(section);
  const std::string name = section["RecordName"].Def(std::string("Rec"));
  const std::string prefix = section["FilePrefixName"].Def(std::string("PemuGnss"));
  if (!ValidName(name))
    VLOG_ERROR("%s: RecordName \"%s\" refused, \"Rec\" used", this->name.c_str(), EscapeControlBytes(name).c_str());
  if (!ValidName(prefix))
    VLOG_ERROR("%s: FilePrefixName \"%s\" refused, \"PemuGnss\" used", this->name.c_str(),
               EscapeControlBytes(prefix).c_str());
  RecordName = ValidName(name) ? name : "Rec";
  FilePrefixName = ValidName(prefix) ? prefix : "PemuGnss";
  appliedRecordName_ = RecordName;
  appliedPrefix_ = FilePrefixName;
  recordDevice = static_cast<RecordDevice>(section["recordDevice"].Def(0));
}

int T820Pro_DataRecord::Init(std::string rootPath, int productBranch, int product, int beidouOnly) {
  std::printf("T820Pro_DataRecord Product_Branch :%d Prouct:%d\n", productBranch, product);
  // Applied once, below, with this channel's folder: the base's folder
  // ("/Rec-1" and so on under an empty root) was opened and pruned first,
  // a refused short path warned at every start, and under another root it
  // would have pruned a folder that is no channel's.
  Prepare(std::move(rootPath), productBranch, product, beidouOnly);
  Load();
  rinexrecorder.GetRinexFileName_Callback = [this](char letter) { return RinexFileName(letter); };
  recorder.GetFileName_Callback = [this] { return RawFileName(); };
  return Change();
}

int T820Pro_DataRecord::Change() {
  // Both names become path components: a refused one leaves the last good.
  if (!ValidName(RecordName)) {
    VLOG_ERROR("%s: RecordName \"%s\" refused", name.c_str(), EscapeControlBytes(RecordName).c_str());
    RecordName = appliedRecordName_;
  }
  if (!ValidName(FilePrefixName)) {
    VLOG_ERROR("%s: FilePrefixName \"%s\" refused", name.c_str(), EscapeControlBytes(FilePrefixName).c_str());
    FilePrefixName = appliedPrefix_;
  }
  appliedRecordName_ = RecordName;
  appliedPrefix_ = FilePrefixName;
  storageRoot = recordDevice == Internal ? "/mnt/mmc/mmcblk0/" : "/mnt/usb/sda/";
  Path = Vandra::SysPath(RootPath + storageRoot + std::to_string(index) + "-" + RecordName);
  VLOG(200, "", kGreen, "recordDevice %d", static_cast<int>(recordDevice));
  VLOG(200, "", kGreen, "RootPath: %s", RootPath.c_str());
  VLOG(200, "", kGreen, "Path: %s", Path.c_str());
  if (enableControl.Get()) CorrectFoldName();
  return DataRecord::Change();
}

namespace {
// Bytes of the files below a folder (none when it can't be read).
std::int64_t FolderBytes(const std::string& folder) {
  std::int64_t bytes = 0;
  for (const auto& file : Vandra::Utilities_Dir::ListDirFileStat(folder)) bytes += file.second.st_size;
  return bytes;
}
}  // namespace

std::int64_t T820Pro_DataRecord::RoomMB(const std::vector<T820Pro_DataRecord*>& all, std::uint64_t writable) const {
  const std::int64_t cap = std::numeric_limits<std::int64_t>::max() / 2;
  std::int64_t room = static_cast<std::int64_t>(std::min<std::uint64_t>(writable, static_cast<std::uint64_t>(cap)));
  room += FolderBytes(Path);
  for (const T820Pro_DataRecord* other : all) {
    if (other == nullptr || other == this || other->recordDevice != recordDevice) continue;
    room -= std::max<std::int64_t>(0, other->MaxSize - FolderBytes(other->Path));
  }
  return room >= 0 ? room / 1000000 : -1;
}

std::int64_t T820Pro_DataRecord::RoomMB(const std::vector<T820Pro_DataRecord*>& all) const {
  // Space for ordinary users, not the free blocks: on the board the
  // station runs as root and could write into the blocks kept for the
  // superuser, but those keep the system (its logs, settings and the web
  // side) alive when the records fill the card. Records never count on them.
  return RoomMB(all, Vandra::FileSystem(Vandra::SysPath(RootPath + storageRoot)).Available());
}

void T820Pro_DataRecord::CorrectFoldName() {
  const std::string parent = Vandra::SysPath(RootPath + storageRoot);
  const std::string digit = std::to_string(index) + "-";
  const std::string target = parent + "/" + digit + RecordName;
  VLOG(200, "", kGreen, "TryFolderName: %s", target.c_str());
  if (access(target.c_str(), F_OK) == 0) return;
  VLOG(200, "", kGreen, "FolderName %s not exist", target.c_str());
  DIR* dir = opendir(parent.c_str());
  if (dir == nullptr) {
    VLOG_ERROR("FolderName open fail");
    return;
  }
  bool renamed = false;
  while (dirent* e = readdir(dir)) {
    const std::string entry = e->d_name;
    if (entry.compare(0, digit.size(), digit) != 0) continue;
    const std::string from = parent + "/" + entry;
    struct stat st {};
    // A link is never taken for the folder: it would lead outside the root.
    if (lstat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    VLOG(200, "", kGreen, "rename(\"%s\", \"%s\");", EscapeControlBytes(from).c_str(), target.c_str());
    renamed = rename(from.c_str(), target.c_str()) == 0;
    break;
  }
  closedir(dir);
  if (!renamed) {
    VLOG(200, "", kGreen, "mkdir(\"%s\",S_IRWXU);", target.c_str());
    mkdir(target.c_str(), S_IRWXU);
  }
}

unsigned short T820Pro_DataRecord::GetDayofYear(unsigned short year, unsigned char month, unsigned char day) {
  if (month > 12 || day > 31) return 0;
  if (year == 0 || year > 2050) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int sum = 0;
  for (int m = 1; m < month; ++m) sum += (m == 2 && leap) ? 29 : days[m - 1];
  return static_cast<unsigned short>(sum + day);
}

std::string T820Pro_DataRecord::DayFolder() const {
  const Vandra::UTC utc = recordTime.ToUTC(0);
  const int d = GetDayofYear(static_cast<unsigned short>(utc.year), static_cast<unsigned char>(utc.month),
                             static_cast<unsigned char>(utc.day));
  return recordTime.Format_UTC("yyyy") + Vandra::Utilities_String::format("%03d", d) + "/";
}

std::string T820Pro_DataRecord::Stem() const {
  const Vandra::UTC utc = recordTime.ToUTC(0);
  const int d = GetDayofYear(static_cast<unsigned short>(utc.year), static_cast<unsigned char>(utc.month),
                             static_cast<unsigned char>(utc.day));
  return FilePrefixName + Vandra::Utilities_String::format("%03d", d) + recordTime.Format_UTC("HHmm");
}

std::string T820Pro_DataRecord::RinexFileName(char letter) {
  const char* folder = "";
  switch (rinexVersion) {
    case RinexConvert::RINEX_2_10: folder = "RINEX2"; break;
    case RinexConvert::RINEX_3_02: folder = "RINEX3"; break;
    case RinexConvert::RINEX_3_04: folder = "RINEX3X"; break;
    default: break;
  }
  return DayFolder() + folder + "/" + Stem() + "." + std::to_string(recordTime.ToUTC(0).year % 100) + letter;
}

std::string T820Pro_DataRecord::RawFileName() {
  const RecordTypeNames n = RawTypeNames(fileType);
  return DayFolder() + n.folder + "/" + Stem() + n.extension;
}

}  // namespace Vandra_Module
