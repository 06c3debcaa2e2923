// The five recording channels through the REST API: their settings read
// and changed, the files of one listed, one file downloaded.
//
// A Set is read whole before anything changes: an index outside the
// channels, or a key missing, of another JSON kind or out of range, a
// "DataStreamType" other than the one the file type records, or a RINEX
// header name the web side's record can't keep, answers 400 and changes
// nothing. So do, with {"Result": false, "Reason": ...}, a RecordName that
// is not 1 to 14 letters, digits, '_' or '-' (it becomes the channel's
// folder name and fills a 17-byte field of the web side's record with the
// index and "-") and a size the storage can't hold beside the other
// channels on it (the storage pool's, or the web side's record's count);
// the web side's record is written after every answer that named a
// channel. A Set that gives the filter's members as Get shows them, the
// file type unchanged, keeps the channel's filter as it is.
//
// The API's "startTime" runs 8 hours behind the stored start time, as the
// web pages expect it.
//
// A download is sent from the file as the peer takes it, never read whole.
// The name must lead to a regular file inside the channel folder once every
// link is followed; anything else gives an empty body and a log line.

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CapacityAllocator.h"
#include "DataRecord.h"
#include "GNSS_Filter_Preset.h"
#include "GNSS_Message_Name.h"
#include "RequestBody.h"
#include "T820Pro_HTTPServer.h"
#include "Vandra_Logger.h"
#include "shm.h"
#include "Vandra_Utilities_String.h"

namespace Vandra_Module {

using Vandra::HTTP_Request_Message;
using Vandra::JSON;
using M = T820Pro_HTTPServerModule;

namespace {

constexpr std::int64_t kStartTimeOffset = 28800;  // seconds
constexpr double kMegabyte = 1000000.0;
// MaxSize is a signed 64-bit byte count.
constexpr double kMaxSizeMBLimit = 9223372036854.0;
const char* const kSentences[] = {"GPGGA", "GPZDA", "GPLVM", "GPLDM", "GPVAM"};
const char kQuotaRefused[] =
    "可用空间不足，请减少本通道或其他通道的最大容量分配。本通道最大可分配容量：";

// The quota refusal with the largest size the channel may have, in the
// member's own unit: the operator types that number back.
std::string QuotaRefusal(std::uint64_t roomMB) {
  return kQuotaRefused + std::string("\"MaxSize_MB\" ") + std::to_string(roomMB) + " (MB of 1,000,000 bytes)";
}

// The record's folder-name field holds the index, "-", the name and a zero.
constexpr std::size_t kRecordNameMax = sizeof(RecUsrConfig::RecName) - 3;
constexpr std::size_t kObserverMax = sizeof(RinexHeaderInfo::ObserverName) - 1;
constexpr std::size_t kAgencyMax = sizeof(RinexHeaderInfo::AgencyName) - 1;
// The ionosphere-scintillation type the web side's record may give a
// channel: a Get shows it, so a Set takes it back.
constexpr std::int64_t kIonoScinFileType = 11;

bool ValidRecordName(const std::string& name) {
  if (name.empty() || name.size() > kRecordNameMax) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  return true;
}

bool KnownFileType(std::int64_t type) {
  switch (type) {
    case DataRecord::DWX:
    case DataRecord::BINEX:
    case DataRecord::RINEX:
    case DataRecord::RTCM3:
    case DataRecord::NMEA:
    case DataRecord::PWV:
    case DataRecord::BIN:
    case DataRecord::DWZ:
    case kIonoScinFileType: return true;
    default: return false;
  }
}

// The "DataStreamType" of a file type, the kind of stream it records;
// nullptr where it has none. A Get shows it whatever made the filter: the
// web side's record builds filters without naming their kind.
const char* StreamKindOf(std::int64_t type) {
  switch (type) {
    case DataRecord::RTCM3: return "RTCM3";
    case DataRecord::DWX:
    case DataRecord::RINEX: return "DWX";
    default: return nullptr;
  }
}

// The members of a "Describe", null where it lacks one.
void CopyDescribe(const GNSSMessage_Filter& filter, JSON& out, std::initializer_list<const char*> keys) {
  JSON describe = filter.Describe;
  for (const char* key : keys) out[key] = describe.Kind() == JSON::Object ? describe[key] : JSON();
}

JSON ChannelObject(T820Pro_DataRecord& c) {
  JSON one(JSON::Object);
  one["Index"] = c.index;
  one["Enable"] = c.Enable;
  one["RecordName"] = c.RecordName;
  one["fileType"] = static_cast<int>(c.fileType);
  JSON& schedule = one["schedule"];
  schedule = JSON(JSON::Object);
  schedule["scheduleType"] = static_cast<int>(c.schedule.scheduleType);
  schedule["File_Interval"] = c.schedule.File_Interval;
  schedule["startTime"] = c.schedule.startTime.Timestamp() - kStartTimeOffset;
  schedule["duration_s"] = c.schedule.duration_s;
  schedule["startTime_in_day_s"] = c.schedule.startTime_in_day_s;
  one["MaxSize_MB"] = static_cast<std::uint64_t>(c.MaxSize) / 1000000u;
  switch (c.fileType) {
    case DataRecord::RTCM3:
      one["DataStreamType"] = StreamKindOf(c.fileType);
      CopyDescribe(c.filter, one, {"Msm", "MsmInterval", "EpochInterval", "BaseInterval"});
      break;
    case DataRecord::DWX:
    case DataRecord::RINEX:
      one["DataStreamType"] = StreamKindOf(c.fileType);
      CopyDescribe(c.filter, one, {"RangecmpInterval", "RawEpochInterval"});
      if (c.fileType == DataRecord::RINEX) {
        one["Observer_Name"] = c.Observer_Name;
        one["Agency_Name"] = c.Agency_Name;
        one["rinexVersion"] = static_cast<int>(c.rinexVersion);
      }
      break;
    case DataRecord::NMEA:
      for (const char* sentence : kSentences) {
        if (const auto it = c.filter.interval(GNSS_Message_Name::Sentence(sentence))) one[sentence] = *it;
      }
      break;
    case DataRecord::DWZ: {
      one["DWZ"] = c.filter.interval(GNSS_Message_Name::RTCM3(4078)).value_or(0.0);
      break;
    }
    default: break;
  }
  // A fixed object: the channel's own push settings never leave the station.
  JSON ftp(JSON::Object);
  ftp["Enable"] = false;
  ftp["IP"] = "127.0.0.1";
  ftp["Port"] = 21;
  ftp["Username"] = "Username";
  ftp["Password"] = "Password";
  ftp["RemotePath"] = "/";
  one["FTPPut"] = std::move(ftp);
  return one;
}

// Whether the body gives every member of the filter as Get shows the
// channel now (the stream kind aside: it is checked on its own).
bool FilterAsShown(T820Pro_DataRecord& c, const JSON& body) {
  static const char* const kMembers[] = {"Msm",   "MsmInterval", "EpochInterval", "BaseInterval", "RangecmpInterval",
                                         "RawEpochInterval", "GPGGA", "GPZDA", "GPLVM", "GPLDM", "GPVAM", "DWZ"};
  const JSON shown = ChannelObject(c);
  auto text = [](const JSON& object, const char* key) {
    for (const auto& m : object.Members())
      if (m.first == key) return m.second.dumpMinify();
    return JSON().dumpMinify();
  };
  for (const char* key : kMembers)
    if (text(shown, key) != text(body, key)) return false;
  return true;
}

// The real path of an existing file or folder; "" when it can't be had.
std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string out = real;
  std::free(real);
  return out;
}

bool Beneath(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool HasDotDot(const std::string& name) {
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    if (name.compare(at, end - at, "..") == 0) return true;
    at = end + 1;
  }
  return false;
}

// An open descriptor of the channel's file `name`, or -1 with the reason.
int OpenInside(const std::string& folder, const std::string& name, std::string& why) {
  if (HasDotDot(name)) return why = "holds a \"..\" component", -1;
  const std::string root = RealPath(folder);
  if (root.empty()) return why = "the channel folder is missing", -1;
  const std::string target = RealPath(folder + (name.empty() || name[0] != '/' ? "/" : "") + name);
  if (target.empty()) return why = std::string("can't be resolved: ") + std::strerror(errno), -1;
  if (!Beneath(target, root)) return why = "leads outside the channel folder", -1;
  // Opened without following a last link and without waiting on a fifo;
  // then the descriptor itself is judged, whatever changed meanwhile.
  const int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return why = std::string("can't be opened: ") + std::strerror(errno), -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return why = "is not a regular file", -1;
  }
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const std::string opened = RealPath(link);
  if (!opened.empty() && !Beneath(opened, root)) {
    ::close(fd);
    return why = "leads outside the channel folder", -1;
  }
  // Reads block again: the stream reads a regular file piece by piece.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

T820Pro_DataRecord* M::RecordChannelOf(JSON& root, const char* key, Reply& reply) {
  RequestBody b(root);
  const int index = b.Integer(key, 1, dataRecords != nullptr ? static_cast<int64_t>(dataRecords->size()) : 0);
  if (!b.why.empty()) {
    reply.Refuse(b.why);
    return nullptr;
  }
  return (*dataRecords)[static_cast<std::size_t>(index - 1)];
}

void M::API_DataRecord_Get(const HTTP_Request_Message&, Reply& reply) {
  JSON list;
  if (dataRecords != nullptr)
    for (T820Pro_DataRecord* c : *dataRecords) list.append(ChannelObject(*c));
  reply.Indented(list);
}

void M::API_DataRecord_Set(const HTTP_Request_Message& request, Reply& reply) {
  JSON root = ParseAndLogBody(request);
  T820Pro_DataRecord* c = RecordChannelOf(root, "Index", reply);
  if (c == nullptr) return;

  RequestBody b(root);
  const double sizeMB = b.Number("MaxSize_MB", kMaxSizeMBLimit);
  const bool enable = b.Flag("Enable");
  const JSON& nameValue = root["RecordName"];
  if (nameValue.Kind() != JSON::String) b.Text("RecordName");
  const std::string recordName = nameValue.Kind() == JSON::String ? nameValue.To<std::string>() : "";
  const std::int64_t fileType = b.Long("fileType", 0, INT32_MAX);
  if (b.why.empty() && !KnownFileType(fileType)) b.why = "\"fileType\" is not a file type";
  // The file type alone decides the stream; a kind asked for beside it
  // would otherwise be answered with the type's own. Get shows that kind.
  const JSON& kindValue = root["DataStreamType"];
  if (b.why.empty() && kindValue.NotNull()) {
    const char* kind = StreamKindOf(fileType);
    if (kindValue.Kind() != JSON::String || kind == nullptr || kindValue.To<std::string>() != kind)
      b.why = "\"DataStreamType\" " + kindValue.dumpMinify() + " is not what fileType " + std::to_string(fileType) +
              " records: " + (kind != nullptr ? std::string("\"") + kind + "\" (or leave it out)" : "leave it out");
  }
  RequestBody s(b.Object("schedule"));
  const int scheduleType = s.Integer("scheduleType", DataRecord_Schedule::Continuous, DataRecord_Schedule::Daily);
  const int interval = s.Integer("File_Interval", 1, INT32_MAX);
  // Plus the offset, still far inside the clock's microseconds.
  const std::int64_t startTime = s.Long("startTime", -100000000000LL, 100000000000LL);
  const int duration = s.Integer("duration_s", 0, INT32_MAX);
  const int inDay = s.Integer("startTime_in_day_s", 0, 86399);
  if (b.why.empty()) b.why = s.why;

  GNSSMessage_Filter filter;
  bool newFilter = true;
  std::string observer, agency;
  int rinexVersion = 0;
  switch (fileType) {
    case DataRecord::RTCM3: {
      const int msm = b.Integer("Msm", 4, 7);
      const double msmInterval = b.Number("MsmInterval");
      const double epochInterval = b.Number("EpochInterval");
      const double baseInterval = b.Number("BaseInterval");
      filter = GNSS_Filter_Preset::RTCM3(msm, msmInterval, epochInterval, baseInterval);
      break;
    }
    case DataRecord::DWX:
    case DataRecord::RINEX: {
      const double range = b.Number("RangecmpInterval");
      const double epoch = b.Number("RawEpochInterval");
      filter = GNSS_Filter_Preset::DWX(range, epoch);
      if (fileType == DataRecord::RINEX) {
        observer = b.Field("Observer_Name", kObserverMax, kPrintableText, c->Observer_Name);
        agency = b.Field("Agency_Name", kAgencyMax, kPrintableText, c->Agency_Name);
        rinexVersion = b.Integer("rinexVersion", RinexConvert::RINEX_2_10, RinexConvert::RINEX_3_04);
      }
      break;
    }
    case DataRecord::NMEA:
      // Sentences not named are no longer recorded.
      for (const char* sentence : kSentences)
        if (b.Has(sentence)) filter.want(GNSS_Message_Name::Sentence(sentence), b.Number(sentence));
      break;
    case DataRecord::DWZ: filter.want(GNSS_Message_Name::RTCM3(4078), b.Number("DWZ")); break;
    default: newFilter = false; break;
  }
  // Get written back keeps the filter: one the web side's record made
  // holds messages the members can't name (the QZSS observations, NMEA
  // sentences besides the five), and a filter made anew would drop them.
  if (newFilter && fileType == c->fileType && FilterAsShown(*c, root)) newFilter = false;
  if (!b.why.empty()) return reply.Refuse(b.why);

  const std::uint64_t maxSize = static_cast<std::uint64_t>(sizeMB * kMegabyte);
  CapacityUser* quota =
      capacityAllocator != nullptr ? capacityAllocator->FindUserByName("Record-" + std::to_string(c->index)) : nullptr;
  // The web side's record counts what the channels on one storage may
  // take together; a size it refuses would live in the channel only.
  const std::int64_t spaceMB = bridge.RecordSpaceMB ? bridge.RecordSpaceMB(c) : -1;
  std::string refusal;
  if (!ValidRecordName(recordName)) {
    VLOG_WARNING("DataRecord/Set: RecordName \"%s\" refused",
                 Vandra::Utilities_String::EscapeControlBytes(recordName).c_str());
    refusal = "\"RecordName\" must be 1 to " + std::to_string(kRecordNameMax) + " letters, digits, '_' or '-'";
  } else if (bridge.RecordSpaceMB && (spaceMB < 0 || maxSize / 1000000u > static_cast<std::uint64_t>(spaceMB))) {
    refusal = spaceMB < 0 ? std::string("\"MaxSize_MB\": the channel's storage has no room for it: no card or disk, "
                                        "or the other channels take all of it")
                          : QuotaRefusal(static_cast<std::uint64_t>(spaceMB));
    VLOG_WARNING("DataRecord/Set: channel %d MaxSize_MB %llu refused: %lld MB fit on its storage beside the other "
                 "channels",
                 c->index, static_cast<unsigned long long>(maxSize / 1000000u),
                 static_cast<long long>(spaceMB < 0 ? 0 : spaceMB));
  } else if (quota != nullptr && !quota->Request(maxSize)) {
    refusal = QuotaRefusal(quota->GetMaxRequestSize() / 1000000u);
  } else {
    c->Enable = enable;
    c->RecordName = recordName;
    c->fileType = static_cast<DataRecord::FileType>(fileType);
    c->MaxSize = static_cast<std::int64_t>(maxSize);
    c->schedule.scheduleType = static_cast<DataRecord_Schedule::Type>(scheduleType);
    c->schedule.File_Interval = interval;
    c->schedule.startTime = Vandra::TimePoint(static_cast<long long>(startTime + kStartTimeOffset));
    c->schedule.duration_s = duration;
    c->schedule.startTime_in_day_s = inDay;
    if (newFilter) c->SetFilter(std::move(filter));
    if (fileType == DataRecord::RINEX) {
      c->Observer_Name = observer;
      c->Agency_Name = agency;
      c->rinexVersion = static_cast<RinexConvert::Version>(rinexVersion);
    }
    c->Change();
  }
  if (refusal.empty()) {
    JSON answer(JSON::Object);
    answer["Result"] = true;
    reply.Indented(answer);
  } else {
    reply.Refuse(refusal);
  }
  if (bridge.RecordChannel) bridge.RecordChannel(c);
}

void M::DataRecordFileList(const HTTP_Request_Message& request, Reply& reply, bool numericTime) {
  JSON root = ParseAndLogBody(request);
  T820Pro_DataRecord* c = RecordChannelOf(root, "RecordIndex", reply);
  if (c == nullptr) return;
  VLOG(200, "", "", "i=%d", c->index);
  const std::vector<DataRecord::RecordFileInfo> files = c->GetFileInfoList();
  VLOG(200, "", "", "size=%d\r\n", static_cast<int>(files.size()));
  // Stays null, and prints so, when the folder holds no file.
  JSON list;
  for (const DataRecord::RecordFileInfo& f : files) {
    JSON one(JSON::Object);
    one["FileName"] = f.Name;
    one["FileType"] = f.Extension;
    if (numericTime) one["FileDateTime"] = f.ModifiedTime.Timestamp();
    else one["FileDate_Display"] = f.Date_Display;
    one["FileSize_Display"] = f.Size_Display;
    list.append(std::move(one));
  }
  reply.Indented(list);
}

void M::API_DataRecord_GetFileList(const HTTP_Request_Message& request, Reply& reply) {
  DataRecordFileList(request, reply, false);
}

void M::API_App_DataRecord_GetFileList(const HTTP_Request_Message& request, Reply& reply) {
  DataRecordFileList(request, reply, true);
}

void M::API_DataRecord_GetFileContent(const HTTP_Request_Message& request, Reply& reply) {
  JSON root = ParseAndLogBody(request);
  T820Pro_DataRecord* c = RecordChannelOf(root, "RecordIndex", reply);
  if (c == nullptr) return;
  const JSON& nameValue = root["FileName"];
  if (nameValue.Kind() != JSON::String) return reply.Refuse("\"FileName\" must be a text");
  const std::string name = nameValue.To<std::string>();
  std::string why;
  // The text stops at a NUL byte: a name that held one must not open the
  // file named by its front part.
  const int fd = JSON(name).dumpMinify() != nameValue.dumpMinify() ? (why = "holds a NUL byte", -1)
                                                                   : OpenInside(c->Path, name, why);
  if (fd < 0) {
    VLOG_WARNING("DataRecord/GetFileContent: channel %d file \"%s\" not sent: %s", c->index,
                 Vandra::Utilities_String::ToReadableString(name).c_str(), why.c_str());
    return reply.Send("");
  }
  struct stat st {};
  ::fstat(fd, &st);
  reply.SendFile(fd, static_cast<std::uint64_t>(st.st_size));
}

}  // namespace Vandra_Module
