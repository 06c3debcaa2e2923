// The process-wide FTP push error flag. Alone in its unit so that a test's
// recording stand-in of the same names can take its place.
#include <atomic>

#include "VandraBridge_C.h"

namespace {
std::atomic<int> glo_FTP_Error_Flag{0};
}  // namespace

extern "C" int Vandra_Bridge_FTP_Error_Flag_Get(void) { return glo_FTP_Error_Flag.load(); }
extern "C" void Vandra_Bridge_FTP_Error_Flag_Set(int value) { glo_FTP_Error_Flag.store(value); }
