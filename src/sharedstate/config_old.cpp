#include "config_old.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "Vandra_Sysroot.h"
#include "config_file.h"
#include "sharememory.h"
#include "shm_semaphore.h"

namespace {

enum class OldKind {
  Int,         // "%d", stored at the field's width
  Byte,        // "%hhu", stored at the field's width
  Flag,        // "%hhu", the field becomes 1 for any number but 0
  Float,       // "%f"
  Double,      // "%lf"
  Char,        // "%c"
  IPv4,        // "%d.%d.%d.%d" into int32[4]
  MAC,         // six "%x" joined by ':' into int32[6]
  IPv6,        // eight "%x" joined by ':' into uint16[8]
  Floats,      // count "%f" joined by ";;;"
  FixedText,   // the count bytes after the key text
  ColumnText,  // count bytes from a fixed column, key text not examined
  Version,     // the line is replaced by the running version before parsing
  Sbas,        // the line's presence sets SbasType to 1
};

struct OldRow {
  int line;         // 1-based; in an upload group, the line within the group
  const char* key;  // text before the value
  OldKind kind;
  std::size_t offset;  // of the field in the record (in the block for upload groups)
  std::size_t width;   // bytes of the field
  int count;           // items of a float list, bytes of a text
  int column;          // where a column text begins
};

#define OLD_FIELD(type, field) offsetof(type, field), sizeof(std::declval<type&>().field)
#define OLD(line, key, kind, field) \
  { line, key, OldKind::kind, OLD_FIELD(CorsConfigPara, field), 0, 0 }
#define OLD_TEXT(line, key, field, count) \
  { line, key, OldKind::FixedText, OLD_FIELD(CorsConfigPara, field), count, 0 }
#define OLD_FLOATS(line, key, field, count) \
  { line, key, OldKind::Floats, OLD_FIELD(CorsConfigPara, field), count, 0 }
#define OLD_COLUMN(line, field, count, column) \
  { line, "", OldKind::ColumnText, OLD_FIELD(CorsConfigPara, field), count, column }

// Lines 1 to 269 and 365 to 375; lines without a row are read and dropped.
const OldRow kOldRows[] = {
    OLD_TEXT(1, "SerialNumber:", SerialNum, 14),
    OLD_TEXT(2, "HWVersion:", HWVersion, 8),
    {3, "SWVersion:", OldKind::Version, OLD_FIELD(CorsConfigPara, SWVersion), 16, 0},
    OLD_TEXT(4, "SWDate:", SWDate, 10),
    OLD(5, "MACAddr:", MAC, MACAddr),
    OLD(6, "IPAddr:", IPv4, IPAddr),
    OLD(7, "SubNetMask:", IPv4, SubNetMask),
    OLD(8, "GateWay:", IPv4, GateWay),
    OLD(9, "AutoGetIP:", Flag, AutoGetIP),
    OLD(12, "StationMode:", Byte, StationMode),
    OLD(14, "WorkMode:", Byte, WorkMode),
    OLD(15, "PPSConfig:", Flag, PPSEnable),
    OLD(16, "EventConfig:", Flag, EventEnable),
    OLD(18, "MaskAngle:", Int, MaskAngle),
    OLD(19, "SateFreqTrack:", Int, SateFreqTrack),
    OLD(26, "HttpPort:", Int, HttpPort),
    OLD(27, "FtpPort:", Int, FtpPort),
    OLD(28, "COM1-Baudrate:", Int, COM[0].Baudrate),
    OLD(29, "COM1-Verify:", Flag, COM[0].Verify),
    OLD(30, "COM1-DataStreamType:", Int, COM[0].DataStreamTypeGroup),
    OLD(31, "COM1-Available:", Flag, COM[0].Available),
    OLD(32, "COM2-Baudrate:", Int, COM[1].Baudrate),
    OLD(33, "COM2-Verify:", Flag, COM[1].Verify),
    OLD(34, "COM2-DataStreamType:", Int, COM[1].DataStreamTypeGroup),
    OLD(35, "COM2-Available:", Flag, COM[1].Available),
    OLD(66, "NtripClientUsr-ClientEnable:", Flag, NtripClientUsr.ClientEnable),
    OLD(67, "NtripClientUsr-EagleMode:", Byte, NtripClientUsr.ClientVersion),
    OLD(69, "NtripClientUsr-ServerPort:", Int, NtripClientUsr.ServerPort),
    OLD(81, "NtripCasterUsr-CasterEnable:", Flag, NtripCasterUsr[0].ClientEnable),
    OLD(82, "NtripCasterUsr-CasterPort:", Int, NtripCasterUsr[0].CasterPort),
    OLD_TEXT(83, "NtripCasterUsr-UserName:", NtripCasterUsr[0].UserName, 16),
    OLD_TEXT(84, "Antenna-RinexName:", Antenna.RinexName, 8),
    OLD(85, "Antenna-High:", Float, Antenna.High),
    OLD(86, "Antenna-MeasurementType:", Byte, Antenna.MeasurementType),
    OLD(87, "StationPosition-Longitude:", Double, StationPosition.Longitude),
    OLD(88, "StationPosition-LonDirection:", Char, StationPosition.LonDirection),
    OLD(89, "StationPosition-Latitude:", Double, StationPosition.Latitude),
    OLD(90, "StationPosition-LatDirection:", Char, StationPosition.LatDirection),
    OLD(91, "StationPosition-Elevation:", Double, StationPosition.Elevation),
    OLD_TEXT(92, "Antenna-Type:", Antenna.CurAntType, 20),
    OLD_TEXT(105, "NtripCasterUsr-UserPwd:", NtripCasterUsr[0].UserPwd, 16),
    OLD(113, "UserLogGroup:", Int, UserLogGroup),
    OLD(114, "COM2-DiffType:", Byte, COM[1].DiffType),
    OLD(115, "COM2-DiffGroup:", Int, COM[1].DiffGroup),
    OLD_FLOATS(116, "COM2-RawDataInterval:", COM[1].RawDataInterval, 2),
    OLD_FLOATS(117, "COM2-RTCM23DiffInterval:", COM[1].RTCM23DiffInterval, 10),
    OLD_FLOATS(118, "COM2-NemaInterval:", COM[1].NemaInterval, 2),
    OLD_FLOATS(119, "COM2-EphInterval:", COM[1].EphInterval, 3),
    OLD_FLOATS(120, "COM2-AgnssDataInterval:", COM[1].AgnssDataInterval, 3),
    OLD(121, "COM2-Rangecmpb2Interval:", Float, COM[1].Rangecmpb2Interval),
    OLD_FLOATS(229, "COM2-RTCM30DiffInterval:", COM[1].RTCM30DiffInterval, 9),
    OLD_FLOATS(230, "COM2-RTCM32DiffInterval:", COM[1].RTCM32DiffInterval, 11),
    OLD_FLOATS(231, "COM2-CMRDiffInterval:", COM[1].CMRDiffInterval, 2),
    OLD(232, "COM2-RawGroup:", Int, COM[1].RawGroup),
    OLD(233, "COM2-NemaGroup:", Int, COM[1].NemaGroup),
    OLD(234, "COM2-EphGroup:", Int, COM[1].EphGroup),
    OLD(235, "COM2-AgnssGroup:", Int, COM[1].AgnssGroup),
    OLD(236, "DnsServer1:", IPv4, DnsServer1),
    OLD(237, "DnsServer2:", IPv4, DnsServer2),
    OLD(238, "MailService-Enable:", Byte, Mail.Enable),
    OLD_TEXT(239, "MailService-MailServerAddress:", Mail.MailServerAddress, 64),
    OLD(240, "MailService-ServerPort:", Int, Mail.ServerPort),
    OLD_TEXT(241, "MailService-MailFrom:", Mail.MailFrom, 64),
    OLD_TEXT(242, "MailService-MailPwd:", Mail.MailPwd, 32),
    OLD_TEXT(243, "MailService-Mail2Usr1:", Mail.Mail2Usr1, 64),
    OLD_TEXT(244, "MailService-Mail2Usr2:", Mail.Mail2Usr2, 64),
    OLD_TEXT(245, "MailService-Mail2Usr3:", Mail.Mail2Usr3, 64),
    OLD(246, "MailService-MailContent:", Int, Mail.MailContent),
    OLD(247, "NtripCasterUsr2-CasterEnable:", Flag, NtripCasterUsr[1].ClientEnable),
    OLD(248, "NtripCasterUsr2-CasterPort:", Int, NtripCasterUsr[1].CasterPort),
    OLD_TEXT(249, "NtripCasterUsr2-UserName:", NtripCasterUsr[1].UserName, 16),
    OLD(255, "MoothFunFlag:", Byte, MoothFunFlag),
    OLD_TEXT(260, "DeviceName:", DeviceName, 16),
    OLD_TEXT(266, "NtripClientUsr-CasterAddr:", NtripClientUsr.CasterAddr, 64),
    {268, "SBASType:", OldKind::Sbas, OLD_FIELD(CorsConfigPara, SbasType), 0, 0},
    OLD(365, "PPPDial-Enable:", Int, PPPDial.Enable),
    OLD(366, "PPPDial-OperatorLabel:", Int, PPPDial.OperatorLable),
    OLD_COLUMN(367, PPPDial.APN, 32, 12),
    OLD_COLUMN(368, PPPDial.UserName, 32, 17),
    OLD_COLUMN(369, PPPDial.PassWord, 32, 17),
    OLD(370, "IPV6-Addr:", IPv6, LocalNet6.IPV6Addr),
    OLD(371, "IPV6-MaskLen:", Int, LocalNet6.MaskLen),
    OLD(372, "IPV6-GateWay:", IPv6, LocalNet6.GateWay),
    OLD(373, "IPV6-AutoGetIP:", Flag, AutoGetIPV6),
    OLD(374, "IPV6-DnsServer1:", IPv6, LocalNet6.DnsServer1),
    OLD(375, "IPV6-DnsServer2:", IPv6, LocalNet6.DnsServer2),
};

// One NTRIP upload per group of 19 lines; every key text begins with
// "NtripServerUsr[n]-", whose number is read and not used.
#define GROUP(line, key, kind, field) \
  { line, key, OldKind::kind, OLD_FIELD(NtripServerUsr, field), 0, 0 }
#define GROUP_FLOATS(line, key, field, count) \
  { line, key, OldKind::Floats, OLD_FIELD(NtripServerUsr, field), count, 0 }
#define GROUP_COLUMN(line, field, count, column) \
  { line, "", OldKind::ColumnText, OLD_FIELD(NtripServerUsr, field), count, column }

const OldRow kGroupRows[] = {
    GROUP(1, "ServerEnable:", Flag, ServerEnable),
    GROUP(2, "NtripVersion:", Byte, NtripVersion),
    GROUP(3, "EagleMode:", Flag, EagleMode),
    GROUP_COLUMN(4, CasterAddr, 64, 29),
    GROUP(5, "CasterPort:", Int, CasterPort),
    GROUP_COLUMN(6, UserName, 16, 27),
    GROUP_COLUMN(7, UserPwd, 16, 26),
    GROUP_COLUMN(8, MountPoint, 32, 29),
    GROUP(11, "RtcmType:", Byte, transCfg.rtcmType),
    GROUP_FLOATS(12, "RtcmMSM4Intvl:", transCfg.rtcmMSM4, 6),
    GROUP_FLOATS(13, "RtcmMSM5Intvl:", transCfg.rtcmMSM5, 6),
    GROUP_FLOATS(14, "RtcmMSM6Intvl:", transCfg.rtcmMSM6, 6),
    GROUP_FLOATS(15, "RtcmMSM7Intvl:", transCfg.rtcmMSM7, 6),
    GROUP_FLOATS(16, "RtcmEphIntvl:", transCfg.rtcmEph, 8),
    GROUP_FLOATS(17, "RtcmLocIntvl:", transCfg.rtcmLoc, 8),
    GROUP_FLOATS(18, "RawInterval:", transCfg.rawInterval, 8),
    GROUP_FLOATS(19, "NmeaInterval:", transCfg.nmeaInterval, 8),
};

#undef GROUP
#undef GROUP_FLOATS
#undef GROUP_COLUMN
#undef OLD
#undef OLD_TEXT
#undef OLD_FLOATS
#undef OLD_COLUMN
#undef OLD_FIELD

constexpr int kFirstGroupLine = 270;
constexpr int kGroupLines = 19;
constexpr int kGroups = 5;
constexpr int kLastLine = 375;
constexpr std::size_t kLineBuffer = 1024;

// --- scanning, as the scan formats of the file were read -------------------

// Literal text; nullptr when it does not follow.
const char* Literal(const char* p, const char* text) {
  const std::size_t n = std::strlen(text);
  return std::strncmp(p, text, n) == 0 ? p + n : nullptr;
}

// The number at p as a strto* function of the C library reads it (blanks,
// a sign, digits); the end of the number, or nullptr when none begins there.
template <typename Wide, typename Convert>
const char* Number(const char* p, Wide& value, Convert convert) {
  char* end = nullptr;
  value = convert(p, &end);
  return end == p ? nullptr : end;
}

// "%d", saturated at the int32 range.
const char* Decimal(const char* p, int32_t& value) {
  long long v = 0;
  p = Number(p, v, [](const char* s, char** e) { return std::strtoll(s, e, 10); });
  if (p != nullptr) value = v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
  return p;
}

// "%hhu": as "%d", kept to its low 8 bits.
const char* SmallUnsigned(const char* p, uint8_t& value) {
  long long v = 0;
  p = Number(p, v, [](const char* s, char** e) { return std::strtoll(s, e, 10); });
  if (p != nullptr) value = static_cast<uint8_t>(static_cast<unsigned long long>(v) & 0xffu);
  return p;
}

// "%x", with an optional 0x.
const char* Hex(const char* p, uint32_t& value) {
  unsigned long long v = 0;
  p = Number(p, v, [](const char* s, char** e) { return std::strtoull(s, e, 16); });
  if (p != nullptr) value = static_cast<uint32_t>(v);
  return p;
}

const char* Single(const char* p, float& value) {
  return Number(p, value, [](const char* s, char** e) { return std::strtof(s, e); });
}

const char* Wide(const char* p, double& value) {
  return Number(p, value, [](const char* s, char** e) { return std::strtod(s, e); });
}

template <typename T>
void Put(unsigned char* field, std::size_t i, T v) {
  std::memcpy(field + i * sizeof v, &v, sizeof v);
}

// A whole number into a field of 1 or 4 bytes.
void PutNumber(unsigned char* field, std::size_t width, int32_t v) {
  if (width == 1) {
    *field = static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xffu);
  } else {
    Put<int32_t>(field, 0, v);
  }
}

// Up to count bytes of text, never more than the field holds with its
// terminating zero, cut at the line end; the rest of the field is cleared.
void PutText(unsigned char* field, std::size_t width, const char* text, int count) {
  char value[kLineBuffer] = {};
  std::size_t limit = static_cast<std::size_t>(count);
  if (limit > width - 1) limit = width - 1;
  std::size_t n = 0;
  while (n < limit && text[n] != '\0') {
    value[n] = text[n];
    ++n;
  }
  ReplaceEnterCharacterWithNULL(value);
  n = std::strlen(value);
  std::memset(field, 0, width);
  std::memcpy(field, value, n);
}

// Items joined by a separator; each converted item is stored, the first
// that does not convert ends the list.
template <typename T, typename Scan>
void PutItems(unsigned char* field, const char* p, int count, const char* separator, Scan scan) {
  for (int i = 0; i < count; ++i) {
    if (i > 0 && (p = Literal(p, separator)) == nullptr) return;
    T v{};
    if ((p = scan(p, v)) == nullptr) return;
    Put<T>(field, static_cast<std::size_t>(i), v);
  }
}

void ParseValue(const OldRow& row, const char* p, unsigned char* field) {
  switch (row.kind) {
    case OldKind::Int: {
      int32_t v;
      if (Decimal(p, v) != nullptr) PutNumber(field, row.width, v);
      break;
    }
    case OldKind::Byte: {
      uint8_t v;
      if (SmallUnsigned(p, v) != nullptr) PutNumber(field, row.width, v);
      break;
    }
    case OldKind::Flag: {
      uint8_t v;
      if (SmallUnsigned(p, v) != nullptr) *field = v != 0 ? 1 : 0;
      break;
    }
    case OldKind::Float: {
      float v;
      if (Single(p, v) != nullptr) Put<float>(field, 0, v);
      break;
    }
    case OldKind::Double: {
      double v;
      if (Wide(p, v) != nullptr) Put<double>(field, 0, v);
      break;
    }
    case OldKind::Char:
      // A line end is no character value.
      if (*p != '\0' && *p != '\r' && *p != '\n') *field = static_cast<uint8_t>(*p);
      break;
    case OldKind::IPv4:
      PutItems<int32_t>(field, p, 4, ".", Decimal);
      break;
    case OldKind::MAC:
      PutItems<uint32_t>(field, p, 6, ":", Hex);
      break;
    case OldKind::IPv6:
      PutItems<uint16_t>(field, p, 8, ":", [](const char* q, uint16_t& v) {
        uint32_t wide;
        q = Hex(q, wide);
        v = static_cast<uint16_t>(wide);
        return q;
      });
      break;
    case OldKind::Floats:
      PutItems<float>(field, p, row.count, ";;;", Single);
      break;
    case OldKind::FixedText:
    case OldKind::Version:
      PutText(field, row.width, p, row.count);
      break;
    case OldKind::ColumnText:
    case OldKind::Sbas:
      break;  // handled by ParseLine
  }
}

// The upload number of a group line: "NtripServerUsr[", a number, "]-".
const char* GroupPrefix(const char* p) {
  if ((p = Literal(p, "NtripServerUsr[")) == nullptr) return nullptr;
  int32_t ignored;
  if ((p = Decimal(p, ignored)) == nullptr) return nullptr;
  return Literal(p, "]-");
}

void ParseLine(const OldRow& row, const std::string& line, unsigned char* base, bool group) {
  unsigned char* field = base + row.offset;
  switch (row.kind) {
    case OldKind::ColumnText: {
      const std::size_t column = static_cast<std::size_t>(row.column);
      PutText(field, row.width, line.size() > column ? line.c_str() + column : "", row.count);
      return;
    }
    case OldKind::Sbas:
      *field = 1;
      return;
    case OldKind::Version: {
      const std::string replaced = std::string(row.key) + Config_SWVersion;
      ParseValue(row, replaced.c_str() + std::strlen(row.key), field);
      return;
    }
    default:
      break;
  }
  const char* p = line.c_str();
  if (group && (p = GroupPrefix(p)) == nullptr) return;
  if ((p = Literal(p, row.key)) == nullptr) return;
  ParseValue(row, p, field);
}

// --- the file -----------------------------------------------------------

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File Open(const char* board_path) { return File(std::fopen(Vandra::SysPath(board_path).c_str(), "re")); }

// One line of the file, with its line end, at most kLineBuffer - 1 bytes of
// it (a longer line still counts as one line). False at the end.
bool NextLine(FILE* f, std::string& line) {
  line.clear();
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    if (line.size() < kLineBuffer - 1) line.push_back(static_cast<char>(c));
    if (c == '\n') return true;
  }
  return !line.empty();
}

const OldRow* RowOf(const OldRow* rows, std::size_t count, int line) {
  for (std::size_t i = 0; i < count; ++i) {
    if (rows[i].line == line) return &rows[i];
  }
  return nullptr;
}

void ParseNumbered(CorsConfigPara* config, int number, const std::string& line) {
  auto* record = reinterpret_cast<unsigned char*>(config);
  if (number >= kFirstGroupLine && number < kFirstGroupLine + kGroups * kGroupLines) {
    const int k = (number - kFirstGroupLine) / kGroupLines;
    const int in_group = (number - kFirstGroupLine) % kGroupLines + 1;
    NtripServerUsr& upload = config->NtripServerUsr[k];
    if (in_group == 1) upload.index = static_cast<uint8_t>(k);
    const OldRow* row = RowOf(kGroupRows, sizeof kGroupRows / sizeof kGroupRows[0], in_group);
    if (row != nullptr) ParseLine(*row, line, reinterpret_cast<unsigned char*>(&upload), true);
    return;
  }
  const OldRow* row = RowOf(kOldRows, sizeof kOldRows / sizeof kOldRows[0], number);
  if (row != nullptr) ParseLine(*row, line, record, false);
}

bool NoAddress(const CorsConfigPara* config) {
  return config->IPAddr[0] == 0 && config->IPAddr[1] == 0 && config->IPAddr[2] == 0 && config->IPAddr[3] == 0;
}

int ReadOld(CorsConfigPara* config) {
  File file = Open(ConfigFile_Txt);
  if (!file) file = Open(DefaultFile_Txt);
  if (!file) return -1;
  std::string line;
  if (!NextLine(file.get(), line)) {
    file = Open(DefaultFile_Txt);
    if (!file || !NextLine(file.get(), line)) return -1;
  }
  for (bool check = true;; check = false) {
    ParseNumbered(config, 1, line);
    for (int n = 2; n <= 6 && NextLine(file.get(), line); ++n) ParseNumbered(config, n, line);
    if (check && NoAddress(config)) {
      // A file without an address is no configuration to keep: start over
      // from the factory file.
      file = Open(DefaultFile_Txt);
      if (!file || !NextLine(file.get(), line)) return -1;
      continue;
    }
    break;
  }
  for (int n = 7; n <= kLastLine && NextLine(file.get(), line); ++n) ParseNumbered(config, n, line);
  return 1;
}

}  // namespace

int ReplaceEnterCharacterWithNULL(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text == '\r' || *text == '\n') *text = '\0';
  }
  return 0;
}

int ReadCorsSystemConfigParameter(CorsConfigPara* config) {
  semaphore_p(sem_config_id);
  const int result = ReadOld(config);
  semaphore_v(sem_config_id);
  return result;
}
