#pragma once
// What the upgrade upload endpoint checks before a package touches the
// package folder: the multipart cutter that finds the package in the upload
// body, and the look at a zip archive's central directory that refuses
// entries unzip would place outside the folder (links, absolute names, ".."
// components, special files) and sums what they unpack to.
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

// Checks every entry of the zip archive `zip` and adds up the sizes they
// declare they unpack to in `total` (a hostile archive may lie: what unzip
// really writes is counted apart). Every record of the central directory is
// read, up to the end record. Fails, naming the entry, on a name that is
// empty, absolute, holds a ".." component, a backslash or a NUL byte, on a
// link or special file; and on an archive whose directory can't be read or
// whose records disagree (an end record that is not the archive's last, a
// directory that does not end where the end record begins, an entry count
// other than the records found).
Result CheckArchive(std::string_view zip, std::uint64_t& total);

}  // namespace UpgradeUpload
}  // namespace Vandra_Module
