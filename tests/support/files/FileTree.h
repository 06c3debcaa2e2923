#pragma once
// Small file trees for tests of listing, pruning and recording: files with
// given content and modification time, and folder contents as sorted lists.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "FileTestSupport.h"

namespace station_test {

// The path with every symbolic link resolved ("" when it does not exist).
inline std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// Creates the file's folders as needed, writes the content and, when
// mtime is not 0, sets its modification time (seconds since the epoch).
inline void PutFile(const std::string& path, const std::string& content, std::int64_t mtime = 0) {
  for (size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0777);
  std::ofstream(path, std::ios::binary) << content;
  if (mtime != 0) {
    timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
}

inline std::int64_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// Names of the entries of one folder (without "." and ".."), sorted.
inline std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace station_test
