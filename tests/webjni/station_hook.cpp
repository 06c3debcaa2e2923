// Preloaded into the Java VM of the webjni harness, it plays the station
// inside the VM's process where the harness needs it at a given moment:
//
// - webjni takes the configuration semaphore (webshm's semaphore_p) only to
//   write a form back, after its refresh and codec work. Just before that,
//   the hook does what the station may do at any moment without a lock: it
//   writes the bytes the harness left in the file named by
//   WEBJNI_STATION_WRITE, one line per write ("c|m <offset> <hex bytes>"),
//   and removes the file.
// - Every refresh of webjni's copies starts with webshm's WebReadConfig.
//   Just before it, the hook counts the refresh for the calling thread and
//   runs one pass of the stand-in for the station's answers
//   (station_responder.h).
//
// The harness reaches the hook through the native methods of its class
// stationtest.StationHook, after loading this library (already in the
// process) with System.load: respond(rules) sets the stand-in's rules, and
// refreshes() answers the calling thread's refreshes since its last call.

#include "shm.h"
#include "station_responder.h"

#include <dlfcn.h>
#include <jni.h>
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

webjni_test::StationResponder responder;
thread_local int refreshes = 0;

}  // namespace

extern "C" __attribute__((visibility("default"))) int semaphore_p(int semid) {
  static const auto real =
      reinterpret_cast<int (*)(int)>(Webshm() == nullptr ? nullptr : dlsym(Webshm(), "semaphore_p"));
  ApplyPendingWrites();
  return real != nullptr ? real(semid) : -1;
}

extern "C" __attribute__((visibility("default"))) int WebReadConfig(void* dst) {
  static const auto real =
      reinterpret_cast<int (*)(void*)>(Webshm() == nullptr ? nullptr : dlsym(Webshm(), "WebReadConfig"));
  ++refreshes;
  CorsConfigPara* config = reinterpret_cast<CorsConfigPara*>(Segment<CorsConfigPara>("shared_config"));
  CorsMonitorPara* monitor = reinterpret_cast<CorsMonitorPara*>(Segment<CorsMonitorPara>("shared_monitor"));
  NmeaInfo* nmea = reinterpret_cast<NmeaInfo*>(Segment<NmeaInfo>("shared_nmea"));
  if (config != nullptr && monitor != nullptr && nmea != nullptr) responder.Pass(*config, *monitor, *nmea);
  return real != nullptr ? real(dst) : -1;
}

extern "C" JNIEXPORT jboolean JNICALL Java_stationtest_StationHook_respond(JNIEnv* env, jclass, jstring rules) {
  const char* text = env->GetStringUTFChars(rules, nullptr);
  if (text == nullptr) return JNI_FALSE;
  const bool known = responder.Configure(text);
  env->ReleaseStringUTFChars(rules, text);
  return known ? JNI_TRUE : JNI_FALSE;
}

extern "C" JNIEXPORT jint JNICALL Java_stationtest_StationHook_refreshes(JNIEnv*, jclass) {
  const int counted = refreshes;
  refreshes = 0;
  return counted;
}
