#pragma once
// Small file helpers for tests of code that rewrites files in place:
// writing fixtures byte for byte and telling whether a file was replaced.

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace station_test {

// Writes bytes as the whole file; false when it cannot be written.
inline bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

inline bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Inode number (0 when absent): a file replaced by a rename gets a new one.
inline ino_t FileInode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Permission bits (-1 when absent).
inline int FileMode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

}  // namespace station_test
