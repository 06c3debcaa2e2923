/*
 * Reports the size and free space of the file system that holds a path. Each figure is a fresh
 * statfs64 query, so two figures may come from slightly different moments, and a failed query
 * reads as 0.
 */
#include <sys/statfs.h>

#include "Vandra_Logger.h"
#include "Vandra_Units.h"
#include "Vandra_Utilities.h"

namespace Vandra {

namespace {

// Block counts times block size, in 64 bits also on the 32-bit board.
bool Query(const std::string& path, std::uint64_t& total, std::uint64_t& available) {
  struct statfs64 info {};
  if (statfs64(path.c_str(), &info) != 0) return false;
  const std::uint64_t block = static_cast<std::uint64_t>(info.f_bsize);
  total = static_cast<std::uint64_t>(info.f_blocks) * block;
  // f_bavail leaves out the blocks reserved for the superuser, so Used counts them as used.
  available = static_cast<std::uint64_t>(info.f_bavail) * block;
  return true;
}

}  // namespace

FileSystem::FileSystem(std::string path_) : path(std::move(path_)) {}

std::uint64_t FileSystem::Capacity() {
  std::uint64_t total = 0, available = 0;
  return Query(path, total, available) ? total : 0;
}

std::uint64_t FileSystem::Available() {
  std::uint64_t total = 0, available = 0;
  return Query(path, total, available) ? available : 0;
}

std::uint64_t FileSystem::Used() {
  const std::uint64_t total = Capacity();
  const std::uint64_t available = Available();
  // The values are unsigned, so without this test an available figure above the total would wrap
  // to a huge number.
  return total > available ? total - available : 0;
}

void FileSystem::Print() {
  VLOG_200("", "Path: %s", path.c_str());
  VLOG_200("", "Capacity: %s", Utilities_Units::HumanSize(Capacity()).c_str());
  VLOG_200("", "Available: %s", Utilities_Units::HumanSize(Available()).c_str());
  const std::uint64_t used = Used();
  VLOG_200("", "Used: %s (%.2f%%)", Utilities_Units::HumanSize(used).c_str(),
           static_cast<double>(used) / static_cast<double>(Capacity()) * 100.0);
}

}  // namespace Vandra
