// Folder tree, file names, RINEX opening, the file-interval check and the
// DWX header of the older recorder.

#include "record_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "DateTime.h"
#include "Vandra_Sysroot.h"
#include "shm_accessors.h"

namespace {

// A type without a row gets no type folder in Record_GetFolderName, which still succeeds, but
// makes BuildFileName fail.
struct FileTypeRow {
  int type;
  const char* folder;
  const char* extension;  // null: a RINEX name
};

// Each folder text ends in a slash because it is appended to the day folder as it stands, and a
// file name can then follow directly.
constexpr FileTypeRow kFileTypes[] = {
    {1, "DWX/", ".DWX"},     {4, "RINEX2/", nullptr}, {2, "RINEX3/", nullptr}, {6, "RINEX3X/", nullptr},
    {7, "RTCM/", ".rtcm"},   {8, "NMEA/", ".nmea"},   {11, "IonoScin/", ".ino"},
};

const FileTypeRow* FindFileType(int type) {
  for (const FileTypeRow& row : kFileTypes)
    if (row.type == type) return &row;
  return nullptr;
}

bool ValidUser(int user) { return user >= 1 && user <= kRecordUsers; }

// The configured station id, terminated (the field holds 16 bytes).
std::string StationId() {
  char id[17] = {};
  FirmwareReadCorsStationID(id);
  return id;
}

// Copies text into a buffer of `size` bytes, cut to size - 1 characters.
void CopyBounded(char* out, size_t size, const std::string& text) {
  // The size must be at least 1: with 0, size - 1 would wrap round and the cut would no longer
  // limit the copy.
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// lstat looks at the entry itself, so a symbolic link counts as existing even when its target is
// gone.
bool Exists(const std::string& host_path) {
  struct stat st {};
  return lstat(host_path.c_str(), &st) == 0;
}

// The sorted-first directory (links not followed) of the root whose name
// starts with `prefix`; "" when there is none. -1 when the root can't be
// read.
int FindPrefixedFolder(const std::string& root, const std::string& prefix, std::string& found) {
  // readdir gives names in no fixed order. Keeping the smallest match makes the choice the same on
  // each call when several folders share the prefix.
  DIR* dir = opendir(Vandra::SysPath(root).c_str());
  if (dir == nullptr) return -1;
  found.clear();
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st {};
    if (lstat(Vandra::SysPath(root + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (found.empty() || name < found) found = name;
  }
  closedir(dir);
  return 0;
}

// The time fields every edition of a name uses.
struct NameTime {
  int year;
  int doy;
  int hour;
  int minute;
};

// The clock is read once for all four fields, so a name can't mix the day before midnight with the
// hour after it.
NameTime NowForNames() {
  CCalendarTime now{};
  GetCurDateTime(&now);
  return {now.iYear, GetDayofYear(static_cast<uint16_t>(now.iYear), static_cast<uint8_t>(now.iMonth),
                                  static_cast<uint8_t>(now.iDay)),
          now.iHour, now.iMinute};
}

enum class Edition { Base, Kvrs, Jw };

// Shared by the three public name builders. The output is emptied before the first check, so each
// -1 return leaves an empty text.
int BuildFileName(int user, char* out, Edition edition) {
  out[0] = '\0';
  if (!ValidUser(user)) return -1;
  const FileTypeRow* row = FindFileType(FirmwareReadCorsRecUsrRecFileType(static_cast<unsigned char>(user)));
  const std::string id = StationId();
  if (row == nullptr || !RecordNameIsSafe(id.c_str())) return -1;
  const NameTime t = NowForNames();
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d%02d", t.hour, t.minute);
  if (edition == Edition::Kvrs) {
    const float interval = FirmwareReadCorsRecUsrFileRecInterval(static_cast<unsigned char>(user));
    // Comparing floats for equality works here because 24 and 1 are exact in binary. At 09:47 an
    // interval of 24 gives "0000", 1 gives "0900", and another such as 0.5 keeps "0947".
    if (interval == 24.0f)
      std::snprintf(clock, sizeof clock, "0000");
    else if (interval == 1.0f)
      std::snprintf(clock, sizeof clock, "%02d00", t.hour);
  }
  // For id "ABCD12" on day 61 of 2024 at 09:05, RINEX gives "ABCD12_R_20240610905_01M_01S_MX.rnx"
  // and RTCM gives "ABCD0610905.rtcm".
  if (edition == Edition::Jw) {
    if (row->extension == nullptr)
      std::snprintf(out, kRecordNameSize, "%s_R_%04d%03d%s_01M_01S_MX.rnx", id.c_str(), t.year, t.doy, clock);
    else
      std::snprintf(out, kRecordNameSize, "%.4s%03d%s%s", id.c_str(), t.doy, clock, row->extension);
    return 1;
  }
  // With the same id and time the base RINEX name is "ABCD120610905.24", still without its type
  // letter.
  if (row->extension == nullptr)
    std::snprintf(out, kRecordNameSize, "%s%03d%s.%2d", id.c_str(), t.doy, clock, t.year % 100);
  else
    std::snprintf(out, kRecordNameSize, "%s%03d%s%s", id.c_str(), t.doy, clock, row->extension);
  return 1;
}

bool SameDate(const CCalendarTime& a, const CCalendarTime& b) {
  return a.iYear == b.iYear && a.iMonth == b.iMonth && a.iDay == b.iDay;
}

}  // namespace

const char* RecordDeviceRoot(int device) { return device == 0 ? kRecordCardRoot : kRecordUsbRoot; }

// The explicit ranges don't depend on the locale, and bytes outside ASCII fail them. Since '.' and
// '/' are refused, neither ".." nor a nested path can pass.
bool RecordNameIsSafe(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    const bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_' ||
                    *c == '-';
    if (!ok) return false;
  }
  return true;
}

uint16_t GetDayofYear(uint16_t year, uint8_t month, uint8_t day) {
  if (month > 12 || day > 31 || year == 0 || year > 2050) return 0;
  DateTime date;
  date.SetDate(year, month, day);
  return static_cast<uint16_t>(date.GetDayOfYear());
}

CCalendarTime* GetCurDateTime(CCalendarTime* out) {
  unsigned char head[8] = {};
  FirmwareReadM925MessageGpsTime(head);
  uint16_t week = 0;
  uint32_t ms = 0;
  // The week is a 16-bit value at offset 0 and the milliseconds of the week a 32-bit value at
  // offset 4, both in the machine's byte order.
  std::memcpy(&week, head, sizeof week);
  std::memcpy(&ms, head + 4, sizeof ms);
  int gps_week = week;
  uint32_t seconds = ms / 1000 + 1;
  // Only a sum above 604800 rolls over: 604799 whole seconds become 604800 in the same week, while
  // 604800 become 604801 and so second 1 of the next week.
  if (seconds > 604800) {
    seconds -= 604800;
    ++gps_week;
  }
  HMS_WEEK(gps_week, out, seconds);
  return out;
}

int Record_GetFolderName(RecordConfigPara* record, int user, char* out) {
  out[0] = '\0';
  if (!ValidUser(user)) return -1;
  const auto n = static_cast<unsigned char>(user);
  char name[17] = {};
  FirmwareReadCorsRecUsrFolderName(name, n);
  if (!RecordNameIsSafe(name)) {
    std::printf("Record folder name of user %d refused: one name of letters, digits, '_' or '-'\n", user);
    return -1;
  }
  std::memcpy(record->szFolderName, name, sizeof record->szFolderName);
  const std::string root = RecordDeviceRoot(FirmwareReadCorsRecUsrRecDevice(n));
  CopyBounded(out, kRecordPathSize, root);
  std::string path = root + name;
  if (!Exists(Vandra::SysPath(path))) {
    // A renamed user folder keeps its records: carry the folder of the same
    // user prefix over to the new name.
    std::string previous;
    // The user number is a single digit, so adding it to '0' gives the prefix, "2-" for user 2.
    // The search runs only when the configured folder is absent.
    if (FindPrefixedFolder(root, std::string(1, static_cast<char>('0' + user)) + "-", previous) != 0) return -1;
    const bool moved =
        !previous.empty() && std::rename(Vandra::SysPath(root + previous).c_str(), Vandra::SysPath(path).c_str()) == 0;
    // This covers both the case of no earlier folder and a failed rename. After a failed rename
    // the old records stay under their old name.
    if (!moved) mkdir(Vandra::SysPath(path).c_str(), 0700);
  }
  const NameTime t = NowForNames();
  char day[24];
  // Day 61 of 2024 gives "/2024061/". The leading slash separates it from the user folder, which
  // has none at its end.
  std::snprintf(day, sizeof day, "/%4d%03d/", t.year, t.doy);
  path += day;
  // mkdir makes one level at a time, so user, day and type folder must be created in this order.
  // On later calls of the same day it fails because the folder exists, which does no harm.
  mkdir(Vandra::SysPath(path).c_str(), 0700);
  if (const FileTypeRow* row = FindFileType(FirmwareReadCorsRecUsrRecFileType(n))) {
    path += row->folder;
    mkdir(Vandra::SysPath(path).c_str(), 0700);
  }
  CopyBounded(out, kRecordPathSize, path);
  CopyBounded(record->szFolderPath, sizeof record->szFolderPath, path);
  return 1;
}

int Record_GetFileName(RecordConfigPara*, int user, char* out) { return BuildFileName(user, out, Edition::Base); }

int Record_GetFileName_JW(RecordConfigPara*, int user, char* out) { return BuildFileName(user, out, Edition::Jw); }

int Record_GetFileName_KVRS(RecordConfigPara*, int user, char* out) {
  return BuildFileName(user, out, Edition::Kvrs);
}

int Record_OpenRinexFile(FILE** handle, char* path, char letter) {
  const size_t length = std::strlen(path);
  path[length] = letter;
  path[length + 1] = '\0';
  *handle = std::fopen(Vandra::SysPath(path).c_str(), "a+");
  // The letter comes off whether or not the open succeeded, so the caller can use the same buffer
  // for the next type letter.
  path[length] = '\0';
  return *handle != nullptr ? 1 : -1;
}

int Record_JW_OpenRinexFile(FILE** handle, char* path, char letter) {
  *handle = nullptr;
  const size_t length = std::strlen(path);
  if (length < 5) return -1;
  // The fifth character from the end is the one before ".rnx": with 'O', "_MX.rnx" becomes
  // "_MO.rnx". A further call overwrites that letter, so the buffer can be used again.
  path[length - 5] = letter;
  *handle = std::fopen(Vandra::SysPath(path).c_str(), "a+");
  return *handle != nullptr ? 1 : -1;
}

int Record_FileInterval_Timeup_Check(RecordConfigPara*, int user, const CCalendarTime& start,
                                     const CCalendarTime& now) {
  const float interval = FirmwareReadCorsRecUsrFileRecInterval(static_cast<unsigned char>(user));
  // Not-a-number has to be caught first: it fails each comparison below and would end up in the
  // one-minute case.
  if (std::isnan(interval) || interval > 24.0f) return -1;
  const bool new_day = !SameDate(start, now);
  if (interval == 24.0f) return new_day ? 1 : 0;
  // Only the hour numbers count, so with an interval of 1 a file started at 09:50 is up at 10:00.
  // A new day ends the file in any case, which keeps the subtraction within one day.
  if (interval >= 1.0f) return new_day || now.iHour - start.iHour >= interval ? 1 : 0;
  // A change of hour ends a file of less than an hour early: with 0.05, one started at 10:58 is up
  // at 11:00, not 11:03. The minute subtraction below therefore stays within one hour.
  const bool new_hour = new_day || now.iHour != start.iHour;
  if (interval > 0.01f) {
    // Rounded, not cut: 0.29 as a float is 0.28999..., which is 29 minutes.
    const long minutes = std::lround(static_cast<double>(interval) * 100.0);
    return new_hour || now.iMinute - start.iMinute >= minutes ? 1 : 0;
  }
  // Intervals of 0.01 and below, zero and negative ones included, end the file at each change of
  // minute.
  return new_hour || now.iMinute != start.iMinute ? 1 : 0;
}

int DWXStaticFileMsgHeaderWrite(RecordConfigPara* record, int user) {
  const int type = FirmwareReadCorsRecUsrRecFileType(static_cast<unsigned char>(user));
  if (record->pRawFile == nullptr || type == 2 || type == 4 || type == 6) return -1;
  FILE* file = record->pRawFile;
  // The counts passed to fwrite are the text lengths without the closing NUL. Whoever changes a
  // text must change its count too.
  std::fwrite("COMPASS COLLECTED DATA FILE\r\n", 1, 29, file);
  std::fwrite("ver 55.0\r\n", 1, 10, file);
  std::fwrite("ReceiverID:", 1, 11, file);
  char field[32] = {};
  FirmwareReadCorsSerialNum(field);  // 15 bytes, the rest stays zero
  // The whole field is written, zero bytes included, so what follows does not shift with the
  // length of the serial number.
  std::fwrite(field, 1, sizeof field, file);
  char date[64];
  // Month and day are padded with a blank, not a zero: 1 March 2024 is written as "2024/ 3/ 1".
  const int length = std::snprintf(date, sizeof date, "\r\nDate:%d/%2d/%2d\r\n", FirmwareReadNmeaZdaYear(),
                                   FirmwareReadNmeaZdaMonth(), FirmwareReadNmeaZdaDay());
  std::fwrite(date, 1, static_cast<size_t>(length), file);
  AntennaConfig antenna{};
  FirmwareReadCorsAntennaConfig(&antenna);
  std::fwrite("MarkerName:", 1, 11, file);
  std::fwrite(antenna.RinexName, 1, sizeof antenna.RinexName, file);
  std::fwrite("\r\nAntHigh:", 1, 10, file);
  // The buffer still holds the serial number. A height such as "1.500000" with its line end is
  // shorter, and without clearing, the rest of the number would be written behind it.
  std::memset(field, 0, sizeof field);
  std::snprintf(field, sizeof field, "%f\r\n", static_cast<double>(antenna.High));
  std::fwrite(field, 1, sizeof field, file);
  return 0;
}
