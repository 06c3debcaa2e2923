/*
 * Lists directory trees and trims them to a byte and a file quota. DeleteOldFile drives the rest:
 * it checks the folder name, takes one sorted list from ListDirFileStat, deletes from its old end
 * while a limit is exceeded, and lets DeleteEmptyDir prune the folders. The totals come from that
 * one list, so files that appear during the run are neither counted nor removed.
 */
#include "Vandra_Utilities_Dir.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "Vandra_Logger.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Units.h"

namespace Vandra {

namespace {

bool IsDirEntry(const dirent* entry) { return (entry->d_type & DT_DIR) != 0; }

bool IsDotOrDotDot(const dirent* entry) {
  return std::string(entry->d_name) == "." || std::string(entry->d_name) == "..";
}

// Splits at slashes and drops empty parts and ".", so "/data//rec/./a/" gives data, rec, a. A ".."
// is kept for the caller to find. The leading slash is lost, so LeavesFolder looks at it
// separately.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace

// "" when the folder leads where it says; otherwise what leads elsewhere:
// a ".." component, or the first component that is a symbolic link. The
// system root is the test's or simulator's own prefix and is trusted.
std::string Utilities_Dir::LeavesFolder(const std::string& dir) {
  const std::vector<std::string> parts = Components(dir);
  for (const std::string& part : parts)
    if (part == "..") return "\"..\"";
  const bool absolute = !dir.empty() && dir[0] == '/';
  size_t trusted = 0;
  if (absolute && !Sysroot().empty()) {
    const std::vector<std::string> root = Components(Sysroot());
    // Compares whole components, so a root of "/tmp/r" does not match the folder "/tmp/root2". On
    // a match the root's components are skipped in the link check below.
    if (root.size() <= parts.size() && std::equal(root.begin(), root.end(), parts.begin())) trusted = root.size();
  }
  // Each pass appends "/" and a part, so "a/b" is checked as "./a" and "./a/b", and "/a/b" as "/a"
  // and "/a/b".
  std::string walked = absolute ? "" : ".";
  for (size_t i = 0; i < parts.size(); ++i) {
    walked += "/" + parts[i];
    if (i < trusted) continue;
    struct stat st {};
    // lstat reports on the link itself, where stat would follow it and never show S_ISLNK.
    if (lstat(walked.c_str(), &st) != 0) break;  // nothing there to list
    if (S_ISLNK(st.st_mode)) return "symbolic link " + walked;
  }
  return "";
}

void Utilities_Dir::LogCountAndSize(std::int64_t count, std::int32_t maxFiles, std::int64_t bytes,
                                    std::int64_t maxBytes) {
  VLOG_200("", "File Count: %d / %d", static_cast<int>(count), maxFiles);
  VLOG_200("", "File Size: %s / %s (%.2f%%)",
           Utilities_Units::HumanSize(static_cast<std::uint64_t>(bytes)).c_str(),
           Utilities_Units::HumanSize(static_cast<std::uint64_t>(maxBytes)).c_str(),
           static_cast<double>(bytes) / static_cast<double>(maxBytes) * 100.0);
}

// The folder stays open while its subfolders are read, so a tree five levels deep holds five
// descriptors at once. A subfolder that cannot be opened adds nothing and does not stop the
// listing.
std::vector<std::string> Utilities_Dir::ListDirFile(const std::string& dir) {
  std::vector<std::string> files;
  DIR* d = opendir(dir.c_str());
  if (!d) return files;
  while (const dirent* entry = readdir(d)) {
    const std::string path = dir + "/" + entry->d_name;
    if (IsDirEntry(entry)) {
      if (IsDotOrDotDot(entry)) continue;
      std::vector<std::string> below = ListDirFile(path);
      files.insert(files.end(), below.begin(), below.end());
    } else {
      files.push_back(path);
    }
  }
  closedir(d);
  return files;
}

// Compares modification times, not sizes. The strict "less than" is required by std::sort, which
// must see equal times as equivalent.
bool Utilities_Dir::DirFileSizeCmp(const FileStat& a, const FileStat& b) {
  return static_cast<std::int64_t>(a.second.st_mtim.tv_sec) < static_cast<std::int64_t>(b.second.st_mtim.tv_sec);
}

std::vector<Utilities_Dir::FileStat> Utilities_Dir::ListDirFileStat(const std::string& dir) {
  std::vector<FileStat> files;
  for (const std::string& path : ListDirFile(dir)) {
    struct stat st {};
    // stat follows links, so a listed link carries the size, time and inode of its target, and one
    // without a target is left out.
    if (stat(path.c_str(), &st) != 0) continue;
    files.emplace_back(path, st);
  }
  std::sort(files.begin(), files.end(), DirFileSizeCmp);
  return files;
}

// Also false when the folder cannot be opened, so false alone does not prove that it holds
// something.
bool Utilities_Dir::DirIsEmpty(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool empty = true;
  while (const dirent* entry = readdir(d)) {
    if (IsDotOrDotDot(entry)) continue;
    empty = false;
    break;
  }
  closedir(d);
  return empty;
}

bool Utilities_Dir::DeleteEmptyDir(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool empty = true;
  while (const dirent* entry = readdir(d)) {
    if (IsDirEntry(entry)) {
      if (IsDotOrDotDot(entry)) continue;
      // The recursion runs even when a file was already found here, so empty subfolders are pruned
      // beside files that stay.
      if (!DeleteEmptyDir(dir + "/" + entry->d_name)) empty = false;
    } else {
      empty = false;
    }
  }
  // The pause applies to each removed folder on the caller's thread: 20 empty folders take about a
  // second.
  if (empty) {
    // Gives a storage card that is still settling a removal a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // rmdir refuses a folder with entries, so a file created since the scan is not lost.
    rmdir(dir.c_str());
  }
  closedir(d);
  return empty;
}

std::int64_t Utilities_Dir::DeleteOldFile(const std::string& dir, std::int64_t maxBytes, std::int32_t maxFiles) {
  return DeleteOldFile(dir, maxBytes, maxFiles, {});
}

std::int64_t Utilities_Dir::DeleteOldFile(const std::string& dir, std::int64_t maxBytes, std::int32_t maxFiles,
                                          const std::vector<std::string>& keep) {
  VLOG_200("", "DeleteOldFile(Path=\"%s\", MaxSize=%lld, MaxFileCount=%d) start", dir.c_str(),
           static_cast<long long>(maxBytes), maxFiles);
  // Counts the characters of the name as given: "/mnt/card1" has 10 and is refused.
  if (dir.size() <= 10) {
    VLOG_WARNING("The path length is less than 10. For security reasons, the delete function will not be executed!");
    return 0;
  }
  const std::string elsewhere = LeavesFolder(dir);
  if (!elsewhere.empty()) {
    VLOG_WARNING("DeleteOldFile refused: %s leads out of the folder it names through %s", dir.c_str(),
                 elsewhere.c_str());
    return 0;
  }

  const std::vector<FileStat> files = ListDirFileStat(dir);
  std::int64_t total = 0;
  for (const FileStat& f : files) total += static_cast<std::int64_t>(f.second.st_size);
  std::int64_t count = static_cast<std::int64_t>(files.size());
  LogCountAndSize(count, maxFiles, total, maxBytes);

  // Kept files are known by device and inode, whatever path spelling names them.
  std::vector<std::pair<dev_t, ino_t>> kept;
  for (const std::string& path : keep) {
    struct stat st {};
    // The inode number is unique only within one file system, hence the pair with the device.
    // Empty names and files that do not exist yet are passed over.
    if (!path.empty() && stat(path.c_str(), &st) == 0) kept.emplace_back(st.st_dev, st.st_ino);
  }
  // With files of 40, 30 and 50 bytes, oldest first, and maxBytes 80, the total of 120 falls to 80
  // after the first removal and the loop stops. If the first file is kept, the other two go
  // instead and 40 remains. The loop also ends when the list runs out, so kept files alone may
  // still exceed a limit.
  for (size_t next = 0; next < files.size() && (total > maxBytes || count > maxFiles); ++next) {
    const FileStat& oldest = files[next];
    if (std::find(kept.begin(), kept.end(), std::make_pair(oldest.second.st_dev, oldest.second.st_ino)) != kept.end())
      continue;
    VLOG_WARNING("will remove %s", Utilities_String::EscapeControlBytes(oldest.first).c_str());
    std::remove(oldest.first.c_str());
    total -= static_cast<std::int64_t>(oldest.second.st_size);
    --count;
    LogCountAndSize(count, maxFiles, total, maxBytes);
  }

  // Runs even when no file was removed, and deletes `dir` itself if the tree holds no file, so a
  // caller that writes there next must be ready to create it again.
  DeleteEmptyDir(dir);
  VLOG_200("", "DeleteOldFile(Path=\"%s\", MaxSize=%lld, MaxFileCount=%d) End", dir.c_str(),
           static_cast<long long>(maxBytes), maxFiles);
  return total;
}

}  // namespace Vandra
