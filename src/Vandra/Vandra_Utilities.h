#pragma once
// Number and text conversions, the system's uptime and the pseudo-random
// numbers of the framework. No state of their own; any thread may call them
// (Random uses the system library's process-wide generator).

#include <cstdint>
#include <string>

namespace Vandra {

namespace Utilities {

// What atoi reads: blanks skipped, an optional sign, the digits up to the
// first other character; 0 when no digit follows. Values beyond int are
// clamped to its range instead of being undefined.
int toInt(const std::string& text);

// Seconds since the system started, as sysinfo reports them; 0 on failure.
std::int64_t GetSystemUptime();

// As a string stream writes the number with precision 16 (general notation).
std::string toString(int value);
std::string toString(long long value);
std::string toString(float value);
std::string toString(double value);
// Fixed notation with exactly `decimals` decimals.
std::string toString(double value, int decimals);

}  // namespace Utilities

// The file system that holds a path: its capacity, the space left to
// ordinary users (blocks kept for the superuser count as used) and the space
// used. Each figure is measured afresh; 0 when the query fails. Any thread.
class FileSystem {
 public:
  explicit FileSystem(std::string path);

  std::uint64_t Capacity();
  std::uint64_t Available();
  std::uint64_t Used();
  // Four log lines: path, capacity, available, used with its percentage.
  void Print();

  std::string path;
};

class Random {
 public:
  // Seeds the generator from the clock (milliseconds, low 32 bits).
  static void Init();
  // One of min, min + step, min + 2 * step, ... not above max.
  // Needs step >= 1 and max >= min; other arguments give min.
  static int Get(int min, int max, int step);
};

}  // namespace Vandra
