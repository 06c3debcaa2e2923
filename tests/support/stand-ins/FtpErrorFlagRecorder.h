#pragma once
// A recording stand-in for the start-up's FTP push error flag
// (Vandra_Bridge_FTP_Error_Flag_Get / _Set): one atomic integer, 0 at
// first, and a record of every value stored through the setter. Link
// FtpErrorFlagRecorder.cpp into a test program (TEST_SOURCES) in place of
// the start-up; any thread may use it.

#include <vector>

namespace station_test {

class FtpErrorFlag {
 public:
  // Stores the value as the recording channels' failed push does (not
  // recorded as a call of the setter).
  static void Raise(int value = 1);
  // The flag's current value.
  static int Value();
  // The values stored through the setter since the last Sets(), which
  // forgets them.
  static std::vector<int> Sets();
};

}  // namespace station_test
