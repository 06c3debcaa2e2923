// The listing of a channel's recorded files for the REST API's browser.

#include <cctype>

#include "DataRecord.h"
#include "Vandra_Logger.h"
#include "Vandra_Units.h"
#include "Vandra_Utilities_Dir.h"

namespace Vandra_Module {

namespace {

// The length test comes first, so a short name fails here and neither this loop nor Number indexes
// past its end.
bool Digits(const std::string& s, std::size_t from, std::size_t count) {
  if (s.size() < from + count) return false;
  for (std::size_t i = from; i < from + count; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// The decimal value of `count` digits from `from` (checked by Digits).
int Number(const std::string& s, std::size_t from, std::size_t count) {
  int n = 0;
  for (std::size_t i = from; i < from + count; ++i) n = n * 10 + (s[i] - '0');
  return n;
}

bool Leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::string Display(int year, int month, int day) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d年%02d月%02d日", year, month, day);
  return text;
}

}  // namespace

// Takes the date from the first folder of a path that starts with a slash: seven digits are year
// and day of year, eight are year, month and day. Anything else, impossible dates included, gives
// an empty string.
std::string DataRecord::DateDisplay(const std::string& name) {
  if (name.empty() || name[0] != '/') return "";
  const std::size_t slash = name.find('/', 1);
  // For "/2024061/a" the second slash is at 8, so len is 7; without a second slash the rest of the
  // name counts.
  const std::size_t len = slash == std::string::npos ? name.size() - 1 : slash - 1;
  if ((len != 7 && len != 8) || !Digits(name, 1, len)) return "";
  const int year = Number(name, 1, 4);
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (len == 7) {  // year and day of year, the channels' own folders
    int doy = Number(name, 5, 3);
    if (doy < 1 || doy > (Leap(year) ? 366 : 365)) return "";
    int month = 0;
    // Takes off whole months until the rest fits: day 061 of 2024 goes 61, 30, 1 and stops at
    // month 2, shown as 03月01日. The range check above guarantees a stop before month reaches 12.
    for (; month < 12; ++month) {
      const int days = kDays[month] + (month == 1 && Leap(year) ? 1 : 0);
      if (doy <= days) break;
      doy -= days;
    }
    return Display(year, month + 1, doy);
  }
  // Year, month and day.
  const int month = Number(name, 5, 2);
  const int day = Number(name, 7, 2);
  // The month is tested first because it indexes kDays.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && Leap(year) ? 1 : 0)) return "";
  return Display(year, month, day);
}

std::vector<DataRecord::RecordFileInfo> DataRecord::GetFileInfoList() {
  VLOG(200, "", "", "GetFileInfoList %s", Path.c_str());
  std::vector<RecordFileInfo> list;
  if (Path.empty()) return list;
  for (const Vandra::Utilities_Dir::FileStat& f : Vandra::Utilities_Dir::ListDirFileStat(Path)) {
    if (S_ISDIR(f.second.st_mode)) continue;
    RecordFileInfo info;
    info.Name = f.first.size() > Path.size() ? f.first.substr(Path.size()) : std::string();
    // The first dot counts, so "/a.24O.zip" has the extension "24O.zip".
    const std::size_t dot = info.Name.find('.');
    info.Extension = dot == std::string::npos ? std::string() : info.Name.substr(dot + 1);
    info.Date_Display = DateDisplay(info.Name);
    const std::uint64_t size = static_cast<std::uint64_t>(f.second.st_size);
    // Keeps the low 32 bits: a 5 GiB file gives 1073741824, while Size_Display uses the full size.
    info.Size = static_cast<std::uint32_t>(size & 0xffffffffu);
    info.Size_Display = Vandra::Utilities_Units::HumanSize(size);
    info.ModifiedTime = Vandra::TimePoint(f.second.st_mtim);
    list.push_back(std::move(info));
  }
  return list;
}

}  // namespace Vandra_Module
