#pragma once
// Directory trees of the recorded data and the log files: listing, oldest
// first, and ageing files out until a byte limit and a file-count limit hold.
//
// Contract:
// - No state, no locks: every call lists the tree afresh on the caller's
//   thread (recorders on the loop thread, the log recorder on the logging
//   thread, the storage cleaner on its own). Callers working on overlapping
//   trees may find a listed file gone; its removal then simply fails.
// - Listed paths are the folder exactly as given, "/", and the entry name;
//   they are never normalised. Only entries that the folder read reports as
//   directories are descended into, so symbolic links are never followed
//   into another tree.
// - DeleteOldFile refuses folders of 10 characters or fewer, and folders
//   that name a place other than where they lead (a ".." component or a
//   symbolic link on the way, LeavesFolder): its folder name may come from
//   web settings. The V4 recorder applies the same guard.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Vandra {

class Utilities_Dir {
 public:
  using FileStat = std::pair<std::string, struct stat>;

  // Paths of all files below the folder at any depth, depth first in the
  // order the folder gives them; empty when it cannot be opened.
  static std::vector<std::string> ListDirFile(const std::string& dir);
  // True when a was modified in an earlier whole second than b.
  static bool DirFileSizeCmp(const FileStat& a, const FileStat& b);
  // Files below the folder with their status, oldest modification first
  // (same-second files in no defined order). A file that vanished before
  // its status was read is left out.
  static std::vector<FileStat> ListDirFileStat(const std::string& dir);
  // True when the folder opens and holds nothing but "." and "..".
  static bool DirIsEmpty(const std::string& dir);
  // Removes, bottom up, every folder below that holds no file at any depth,
  // and the folder itself when the whole tree holds none (then true).
  static bool DeleteEmptyDir(const std::string& dir);
  // Removes the oldest files until their total is at most maxBytes and
  // their number at most maxFiles, then the folders left empty. Returns the
  // bytes the listed files still hold; 0 when refused.
  static std::int64_t DeleteOldFile(const std::string& dir, std::int64_t maxBytes, std::int32_t maxFiles);
  // The same, never removing the files of `keep` (the files being written):
  // they count toward both quotas but stay.
  static std::int64_t DeleteOldFile(const std::string& dir, std::int64_t maxBytes, std::int32_t maxFiles,
                                    const std::vector<std::string>& keep);

  // "" when the folder leads where its name says; otherwise what leads
  // elsewhere: a ".." component, or the first component that is a symbolic
  // link (components inside the system root are trusted). Whoever deletes
  // in a folder named by settings asks this first.
  static std::string LeavesFolder(const std::string& dir);

  // The two level-200 lines on a quota: "File Count: n / limit" and
  // "File Size: bytes / limit (percent%)".
  static void LogCountAndSize(std::int64_t count, std::int32_t maxFiles, std::int64_t bytes, std::int64_t maxBytes);
};

}  // namespace Vandra
