// Preloaded into the Java VM of the webjni harness: webjni takes the
// configuration semaphore (webshm's semaphore_p) only to write a form back,
// after its refresh and codec work. Just before that, this hook does what
// the station may do at any moment without a lock: it writes the bytes the
// harness left in the file named by WEBJNI_STATION_WRITE, one line per write
// ("c|m <offset> <hex bytes>"), and removes the file.

#include "shm.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// webshm as webjni loaded it (the VM loads libraries into a scope of their
// own, out of reach of a plain symbol look-up).
void* Webshm() {
  static void* const handle = dlopen("/usr/lib/webshm.so", RTLD_LAZY | RTLD_NOLOAD);
  return handle;
}

template <typename Record>
uint8_t* Segment(const char* global) {
  void* symbol = Webshm() == nullptr ? nullptr : dlsym(Webshm(), global);
  return symbol == nullptr ? nullptr : reinterpret_cast<uint8_t*>(*static_cast<Record**>(symbol));
}

void ApplyPendingWrites() {
  const char* path = std::getenv("WEBJNI_STATION_WRITE");
  if (path == nullptr) return;
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return;
  char seg = 0;
  unsigned long offset = 0;
  char hex[1024];
  while (std::fscanf(file, " %c %lu %1023s", &seg, &offset, hex) == 3) {
    uint8_t* base = seg == 'c' ? Segment<CorsConfigPara>("shared_config") : Segment<CorsMonitorPara>("shared_monitor");
    const std::size_t size = seg == 'c' ? sizeof(CorsConfigPara) : sizeof(CorsMonitorPara);
    const std::size_t n = std::strlen(hex) / 2;
    if (base == nullptr || offset + n > size) continue;
    for (std::size_t i = 0; i < n; ++i) {
      unsigned byte = 0;
      std::sscanf(hex + 2 * i, "%2x", &byte);
      base[offset + i] = static_cast<uint8_t>(byte);
    }
  }
  std::fclose(file);
  unlink(path);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int semaphore_p(int semid) {
  static const auto real =
      reinterpret_cast<int (*)(int)>(Webshm() == nullptr ? nullptr : dlsym(Webshm(), "semaphore_p"));
  ApplyPendingWrites();
  return real != nullptr ? real(semid) : -1;
}
