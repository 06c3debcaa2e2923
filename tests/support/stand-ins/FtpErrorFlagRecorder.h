#pragma once
// The recording stand-in of the bridge's seam `ftp_error_flag`
// (VandraBridge_FtpFlag.h): one atomic integer, 0 at first, and a record of
// every value stored through the setter. A test program takes it by naming
// the seam in TEST_STANDINS; any thread may use it.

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
