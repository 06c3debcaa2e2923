#pragma once
// What the upgrade upload endpoint checks before a package touches the
// package folder: the multipart cutter that finds the package in the upload
// body; the look at a zip archive's central directory that refuses entries
// unzip would place outside the folder (absolute names, ".." components),
// would write under a name other than the one checked, would make links of
// or could not unpack without a password, and counts what they unpack to
// (bytes, files and folders); and the sum of what that takes of the
// folder's file system.
//
// Plain functions without state; the upload's own thread calls them, the
// fuzz target too.

#include <cstdint>
#include <string>
#include <string_view>

#include "Vandra_Result.h"

namespace Vandra_Module {
namespace UpgradeUpload {

using Result = Vandra::VandraResult::Result<void, std::string>;

// Where the package lies in the body: `length` bytes from `begin`.
struct Part {
  std::size_t begin = 0;
  std::size_t length = 0;
};

// The content of the body's first part: after the opening delimiter line
// "--" + boundary and the part's header lines up to their empty line, up
// to the CR LF before the next delimiter. The body must hold the closing
// delimiter "--" + boundary + "--" at or after that delimiter. Fails with
// the reason on an empty boundary and on a body that is not cut so.
Result CutFirstPart(std::string_view body, const std::string& boundary, Part& part);

// The most files and folders a package may unpack to: an upgrade holds the
// station's programs, libraries and web application, a few thousand at most.
constexpr std::uint64_t kMaxPaths = 10000;

// What an archive unpacks to, as far as its central directory says.
struct Contents {
  std::uint64_t bytes = 0;  // the sizes its entries declare (a hostile archive may lie about them)
  std::uint64_t paths = 0;  // the files and folders unzip makes, the folders its names imply included
};

// Checks every entry of the zip archive `zip` and counts what they unpack
// to. Every record of the central directory is read, up to the end record.
// Fails, naming the entry (control bytes escaped), on a name that is empty,
// absolute, holds a ".." component, a backslash or a NUL byte; on an entry
// with a Unicode path extra field (0x7075: unzip writes the name it holds
// in place of the one checked, at any depth); on an entry whose Unix mode (from its attributes, or from an "ASi Unix" extra field
// where they hold none) is neither a file nor a folder, whatever system the
// archive says made it; on an encrypted entry; on more than kMaxPaths
// records or paths; and on an archive whose directory can't be read or
// whose records disagree (an end record that is not the archive's last, a
// directory that does not end where the end record begins, an entry count
// other than the records found).
Result CheckArchive(std::string_view zip, Contents& contents);

// Room on the package folder's file system.
struct Room {
  std::uint64_t bytes = 0;            // free bytes
  std::uint64_t inodes = UINT64_MAX;  // free files and folders (no limit where none is counted)
  std::uint64_t block = 4096;         // the least one file or folder takes
};

// Whether a package fits: `unpacked` bytes in `paths` files and folders
// (each may end in a block of its own), beside its stored archive of
// `stored` bytes, with a margin of a tenth (at least 1 MiB and 64 paths).
// Fails with the reason, the room needed named.
Result Fits(std::uint64_t unpacked, std::uint64_t paths, std::uint64_t stored, const Room& room);

}  // namespace UpgradeUpload
}  // namespace Vandra_Module
