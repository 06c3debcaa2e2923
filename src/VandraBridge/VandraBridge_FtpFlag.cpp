// The process-wide FTP push error flag. Alone in its unit: it is the seam
// `ftp_error_flag` (see the header).
#include "VandraBridge_FtpFlag.h"

#include <atomic>

namespace {
std::atomic<int> glo_FTP_Error_Flag{0};
}  // namespace

extern "C" int Vandra_Bridge_FTP_Error_Flag_Get(void) { return glo_FTP_Error_Flag.load(); }
extern "C" void Vandra_Bridge_FTP_Error_Flag_Set(int value) { glo_FTP_Error_Flag.store(value); }
