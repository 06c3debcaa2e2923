#include "UpgradeUpload.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <unordered_set>

#include "Vandra_Units.h"
#include "Vandra_Utilities_String.h"

namespace Vandra_Module {
namespace UpgradeUpload {

namespace {

using Vandra::Utilities_String::EscapeControlBytes;

Result Ok() { return Vandra::VandraResult::Ok<void>(); }

std::uint32_t Le16(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  return byte(at) | byte(at + 1) << 8;
}
std::uint32_t Le32(std::string_view bytes, std::size_t at) { return Le16(bytes, at) | Le16(bytes, at + 2) << 16; }

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEntrySize = 46;
constexpr std::uint32_t kEncrypted = 0x0001;  // general purpose flag: unzip asks for a password
constexpr std::uint32_t kAsiUnix = 0x756e;    // extra field: CRC, Unix mode, size, owner, link target
constexpr std::uint32_t kUnicodePath = 0x7075;  // extra field: version, CRC of the name, the name unzip writes

// The data of the first extra field `id` of an entry's extra bytes, as
// unzip finds it: it stops at the first field that runs past the end.
// False when there is none.
bool ExtraField(std::string_view extra, std::uint32_t id, std::string_view& data) {
  for (std::size_t at = 0; extra.size() - at >= 4;) {
    const std::size_t length = Le16(extra, at + 2);
    if (length > extra.size() - at - 4) return false;
    if (Le16(extra, at) == id) {
      data = extra.substr(at + 4, length);
      return true;
    }
    at += 4 + length;
  }
  return false;
}

// The Unix mode unzip gives an entry: the upper half of its external
// attributes, or, where that is 0, the mode of an "ASi Unix" extra field of
// its directory record (unzip makes a link from either). 0 when neither says.
std::uint32_t UnixMode(std::uint32_t attributes, std::string_view extra) {
  const std::uint32_t mode = attributes >> 16;
  if (mode != 0) return mode;
  std::string_view asi;
  if (ExtraField(extra, kAsiUnix, asi) && asi.size() >= 6) return Le16(asi, 4);
  return 0;
}

// Whether unzip could make something other than a file or folder of an
// entry of this mode. It makes links only of archives made on Unix, VMS,
// Atari, BeOS and AtheOS (and nothing else special at all), but no package
// needs another type from any system: every type but these two is refused.
bool SpecialMode(std::uint32_t mode) { return (mode & S_IFMT) != 0 && !S_ISREG(mode) && !S_ISDIR(mode); }

// Counts the paths unzip makes: each entry and every folder its name
// implies. A folder is counted once, with all its parents, so each name
// costs its length and each new path its own.
class PathCount {
 public:
  // The paths counted so far, at most kMaxPaths + 1: counting stops there.
  std::uint64_t Add(std::string_view name) {
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    for (std::size_t cut = name.size(); cut != 0 && paths_.size() <= kMaxPaths;) {
      if (!paths_.insert(name.substr(0, cut)).second) break;
      cut = name.rfind('/', cut - 1);
      if (cut == std::string_view::npos) break;
    }
    return paths_.size();
  }

 private:
  // Views into the archive, which outlives the count.
  std::unordered_set<std::string_view> paths_;
};

// Room left beyond what a package needs: a tenth of it, at least `least`.
std::uint64_t Margin(std::uint64_t need, std::uint64_t least) { return std::max(need / 10, least); }

bool NameSafe(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  std::size_t from = 0;
  while (from <= name.size()) {
    std::size_t end = name.find('/', from);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(from, end - from) == "..") return false;
    from = end + 1;
  }
  return true;
}

}  // namespace

Result CutFirstPart(std::string_view body, const std::string& boundary, Part& part) {
  if (boundary.empty()) return "no boundary in the content type";
  const std::string delimiter = "--" + boundary;
  const std::size_t open = body.find(delimiter);
  if (open == std::string_view::npos) return "no opening delimiter";
  std::size_t line = body.find('\n', open + delimiter.size());
  if (line == std::string_view::npos) return "no line end after the opening delimiter";
  // The part's header lines, however many, end at an empty line.
  for (;;) {
    const std::size_t start = line + 1;
    const std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) return "the part's headers do not end";
    const std::size_t length = end - start;
    line = end;
    if (length == 0 || (length == 1 && body[start] == '\r')) break;
  }
  const std::size_t begin = line + 1;
  const std::size_t next = body.find("\r\n" + delimiter, begin);
  if (next == std::string_view::npos) return "the part does not end in a delimiter";
  if (body.find(delimiter + "--", next + 2) == std::string_view::npos) return "no closing delimiter";
  part.begin = begin;
  part.length = next - begin;
  return Ok();
}

Result CheckArchive(std::string_view zip, Contents& contents) {
  contents = Contents();
  if (zip.size() < kEndSize) return "not a zip archive";
  // The end record lies in the last 22 + 65535 bytes (its comment). unzip
  // takes the last signature it finds there: one that does not end the
  // archive with its comment is a second end record, not a comment.
  std::size_t end = std::string_view::npos;
  const std::size_t lowest = zip.size() > kEndSize + 65535 ? zip.size() - kEndSize - 65535 : 0;
  for (std::size_t at = zip.size() - kEndSize + 1; at-- > lowest;) {
    if (Le32(zip, at) == kEndSignature) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) return "not a zip archive";
  if (end + kEndSize + Le16(zip, end + 20) != zip.size()) return "the archive's records disagree: its end record";
  const std::uint32_t entries = Le16(zip, end + 10);
  const std::uint32_t size = Le32(zip, end + 12);
  const std::uint32_t offset = Le32(zip, end + 16);
  if (entries == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) return "a zip64 archive is not taken";
  if (Le16(zip, end + 4) != 0 || Le16(zip, end + 6) != 0) return "a split archive is not taken";
  if (offset > end || size > end - offset) return "the archive's directory lies outside it";
  // unzip finds the directory from where it ends, not from the offset the
  // end record names: both must be the same place.
  if (offset + size != end) return "the archive's records disagree: where its directory lies";
  // Every record up to the end record, whatever count the end record
  // claims: unzip reads them all (it takes a count that is only right
  // modulo 65536). Past the limit of paths the records are still checked,
  // so that the reason names what is wrong with an entry first.
  std::size_t at = offset;
  std::uint64_t found = 0;
  PathCount paths;
  while (at < end) {
    if (end - at < kEntrySize || Le32(zip, at) != kEntrySignature) return "the archive's directory is damaged";
    const std::uint32_t flags = Le16(zip, at + 8);
    const std::uint32_t unpacked = Le32(zip, at + 24);
    const std::size_t nameLength = Le16(zip, at + 28);
    const std::size_t extraLength = Le16(zip, at + 30);
    const std::size_t comment = Le16(zip, at + 32);
    const std::uint32_t attributes = Le32(zip, at + 38);
    if (end - at - kEntrySize < nameLength + extraLength + comment) return "the archive's directory is damaged";
    const std::string_view name = zip.substr(at + kEntrySize, nameLength);
    const std::string_view extra = zip.substr(at + kEntrySize + nameLength, extraLength);
    const std::string shown = EscapeControlBytes(std::string(name.substr(0, std::min<std::size_t>(name.size(), 200))));
    if (!NameSafe(name)) return ("archive entry outside the package folder: " + shown).c_str();
    // unzip writes the entry under the name this field holds, not the one
    // checked here (the directory record's field decides; a local header's
    // is only compared). No package of the station's own carries one.
    std::string_view unicodePath;
    if (ExtraField(extra, kUnicodePath, unicodePath))
      return ("archive entry carries a second name (a Unicode path) that unzip would write: " + shown).c_str();
    if (unpacked == 0xFFFFFFFF) return ("a zip64 entry is not taken: " + shown).c_str();
    if (SpecialMode(UnixMode(attributes, extra))) return ("archive entry is a link or special file: " + shown).c_str();
    // Without a terminal unzip skips it; with one it waits for a password
    // that never comes, and the upload keeps the runner for ever.
    if ((flags & kEncrypted) != 0) return ("archive entry is encrypted: " + shown).c_str();
    contents.bytes += unpacked;
    contents.paths = paths.Add(name);
    ++found;
    at += kEntrySize + nameLength + extraLength + comment;
  }
  if (found > kMaxPaths || contents.paths > kMaxPaths)
    return ("the package holds more than " + std::to_string(kMaxPaths) + " files and folders").c_str();
  if (found != entries)
    return ("the archive's records disagree: " + std::to_string(found) + " entries, its end record counts " +
            std::to_string(entries))
        .c_str();
  return Ok();
}

Result Fits(std::uint64_t unpacked, std::uint64_t paths, std::uint64_t stored, const Room& room) {
  const std::uint64_t bytes = unpacked + paths * room.block;
  const std::uint64_t needed = bytes + stored + Margin(bytes, 1u << 20);
  if (needed > room.bytes)
    return ("the package needs " + Vandra::Utilities_Units::HumanSize(needed) + ", more than the free space").c_str();
  const std::uint64_t files = paths + Margin(paths, 64);
  if (room.inodes != UINT64_MAX && files > room.inodes)
    return ("the package makes " + std::to_string(paths) + " files and folders, more than the file system has room for")
        .c_str();
  return Ok();
}

}  // namespace UpgradeUpload
}  // namespace Vandra_Module
