/*
 * Opens a proc file afresh on each call and parses its leading lines, giving 0 on any failure.
 */
#include "load_figures.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "Vandra_Sysroot.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The "e" mode sets close-on-exec, so a program started meanwhile does not inherit the descriptor.
File Open(const char* path) { return File(std::fopen(Vandra::SysPath(path).c_str(), "re")); }

}  // namespace

double GetCpuload() {
  File f = Open("/proc/loadavg");
  if (!f) return 0;
  char line[512];
  if (std::fgets(line, sizeof line, f.get()) == nullptr) return 0;
  double load = 0;
  if (std::sscanf(line, "%lf", &load) != 1) return 0;
  std::printf("cpu %.2f%%\n", load);
  return load;
}

double GetMemload() {
  File f = Open("/proc/meminfo");
  if (!f) return 0;
  char lines[3][512];
  for (auto& line : lines)
    if (std::fgets(line, sizeof line, f.get()) == nullptr) return 0;
  long long total = 0;
  long long available = 0;
  if (std::sscanf(lines[0], "MemTotal:        %lld", &total) != 1) return 0;
  // Fields are found by position: MemAvailable anywhere but on the third line gives 0.
  if (std::sscanf(lines[2], "MemAvailable:    %lld", &available) != 1) return 0;
  if (total <= 0) return 0;
  const double used = (1.0 - static_cast<double>(available) / static_cast<double>(total)) * 100.0;
  std::printf("mem %.2f%%\n", used);
  // With used at 43.219, 4321.9 is cut to 4321 and 43.21 returned, though 43.22 was printed.
  return std::trunc(used * 100.0) / 100.0;
}
