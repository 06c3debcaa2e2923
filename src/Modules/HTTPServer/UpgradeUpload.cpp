#include "UpgradeUpload.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

namespace Vandra_Module {
namespace UpgradeUpload {

namespace {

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
constexpr std::uint32_t kUnixHost = 3;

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

Result CheckArchive(std::string_view zip, std::uint64_t& total) {
  total = 0;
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
  // modulo 65536).
  std::size_t at = offset;
  std::uint64_t found = 0;
  while (at < end) {
    if (end - at < kEntrySize || Le32(zip, at) != kEntrySignature) return "the archive's directory is damaged";
    const std::uint32_t host = Le16(zip, at + 4) >> 8;
    const std::uint32_t unpacked = Le32(zip, at + 24);
    const std::size_t nameLength = Le16(zip, at + 28);
    const std::size_t extra = Le16(zip, at + 30);
    const std::size_t comment = Le16(zip, at + 32);
    const std::uint32_t mode = Le32(zip, at + 38) >> 16;
    if (end - at - kEntrySize < nameLength + extra + comment) return "the archive's directory is damaged";
    const std::string_view name = zip.substr(at + kEntrySize, nameLength);
    const std::string shown(name.substr(0, std::min<std::size_t>(name.size(), 200)));
    if (!NameSafe(name)) return ("archive entry outside the package folder: " + shown).c_str();
    if (unpacked == 0xFFFFFFFF) return ("a zip64 entry is not taken: " + shown).c_str();
    // Only Unix archives carry a file type; unzip makes plain files and
    // folders of the others.
    if (host == kUnixHost && (mode & S_IFMT) != 0 && !S_ISREG(mode) && !S_ISDIR(mode))
      return ("archive entry is a link or special file: " + shown).c_str();
    total += unpacked;
    ++found;
    at += kEntrySize + nameLength + extra + comment;
  }
  if (found != entries)
    return ("the archive's records disagree: " + std::to_string(found) + " entries, its end record counts " +
            std::to_string(entries))
        .c_str();
  return Ok();
}

}  // namespace UpgradeUpload
}  // namespace Vandra_Module
