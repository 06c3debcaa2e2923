#pragma once
// The system root: the one prefix in front of every absolute path the
// station opens, creates, lists, renames, deletes, mounts or hands to another
// program. On the board it is empty and paths are used as written; off the
// board (tests, the simulator) it points at a private folder.
//
// Sysroot() is a process-wide string, empty until framework start-up stores
// the program's value. SysPath() is the only way code forms such a path.

#include <string>

namespace Vandra {

// The process-wide system root, by reference (start-up assigns it).
std::string& Sysroot();

// The system root followed by an absolute path ("/dev/ttyS3" becomes
// "<root>/dev/ttyS3"). A relative path is returned unchanged.
std::string SysPath(const std::string& absolute);

}  // namespace Vandra
