// Feeds arbitrary bytes as ConfigFile.txt and DefaultFile.txt to the reader
// of the older text configuration, in a private system root.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Vandra_Sysroot.h"
#include "config_old.h"

namespace {

std::string root;

void RemoveRoot() {
  std::remove(Vandra::SysPath(ConfigFile_Txt).c_str());
  std::remove(Vandra::SysPath(DefaultFile_Txt).c_str());
  rmdir((root + "/brimlab/test").c_str());
  rmdir((root + "/brimlab").c_str());
  rmdir(root.c_str());
}

bool Write(const char* board_path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(Vandra::SysPath(board_path).c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/fuzz-config-old-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  root = tmpl;
  mkdir((root + "/brimlab").c_str(), 0700);
  mkdir((root + "/brimlab/test").c_str(), 0700);
  Vandra::Sysroot() = root;
  std::atexit(RemoveRoot);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first half as ConfigFile.txt, all of it as DefaultFile.txt, so that
  // the fall-back paths run too.
  if (!Write(ConfigFile_Txt, data, size / 2) || !Write(DefaultFile_Txt, data, size)) std::abort();
  static CorsConfigPara config;
  std::memset(&config, 0, sizeof config);
  ReadCorsSystemConfigParameter(&config);
  return 0;
}
