// The INI reader and writer on arbitrary file contents.
//
// Input: byte 0 chooses the change (section, key, set or delete), byte 1 the
// length of the value that follows, the rest is the file. Every getter runs
// on the file; then the change is made and checked: a value holding a
// control byte is refused and leaves the file as it was; any other value
// reads back as written (an unquoted one without its leading blanks); and
// no other key of the file changes its value.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "ini.h"

namespace {

const char* const kSections[] = {"", "S", "Net", "a b"};
const char* const kKeys[] = {"k", "key", "x", "a b"};

std::string Folder() {
  // tmpfs where there is one: each change is synced to the disk, which
  // costs nothing there.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  std::string tmpl = std::string(base) + "/fuzz-ini-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) abort();
  return tmpl;
}

const std::string& Path();

void RemoveScratch() {
  const std::string& path = Path();
  unlink(path.c_str());
  unlink((path.substr(0, path.size() - 1) + "~").c_str());
  rmdir(path.substr(0, path.rfind('/')).c_str());
}

const std::string& Path() {
  static const std::string path = Folder() + "/Settings.ini";
  static const int cleanup = atexit(RemoveScratch);
  (void)cleanup;
  return path;
}

std::string ReadAll(const std::string& path) {
  std::string out;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
  }
  return out;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "fuzz_ini: %s\n", what);
    abort();
  }
}

std::string Get(const char* section, const char* key) {
  char buf[1024];
  const int n = ini_gets(section, key, "\x01missing", buf, sizeof buf, Path().c_str());
  Check(n >= 0 && static_cast<size_t>(n) == strlen(buf) && n < 512 + 8, "ini_gets length");
  return buf;
}

bool SameIgnoringCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

int Walk(const char* section, const char* key, const char* value, void* count) {
  Check(strlen(section) < 512 && strlen(key) < 512 && strlen(value) < 512, "browse texts");
  return ++*static_cast<int*>(count) < 10000;
}

void RunGetters() {
  const char* p = Path().c_str();
  char buf[600];
  for (int i = -1; i < 4; ++i) {
    ini_getsection(i, buf, sizeof buf, p);
    ini_getkey(kSections[1], i, buf, sizeof buf, p);
  }
  for (int i = 0; i < 4; ++i) {
    (void)ini_getl(kSections[i], kKeys[i], 0, p);
    (void)ini_getll(kSections[i], kKeys[i], 0, p);
    (void)ini_getf(kSections[i], kKeys[i], 0, p);
    (void)ini_getd(kSections[i], kKeys[i], 0, p);
    (void)ini_getbool(kSections[i], kKeys[i], 0, p);
  }
  int count = 0;
  ini_browse(Walk, &count, p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t choice = data[0];
  const size_t value_len = std::min<size_t>(data[1] % 48, size - 2);
  const std::string value(reinterpret_cast<const char*>(data + 2), value_len);
  const std::string file(reinterpret_cast<const char*>(data + 2 + value_len), size - 2 - value_len);
  const std::string& path = Path();
  {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) abort();
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
  }

  RunGetters();

  const char* section = kSections[choice & 3];
  const char* key = kKeys[(choice >> 2) & 3];
  const int op = (choice >> 4) & 3;  // 0, 1: set; 2: delete key; 3: delete section
  const char* v = value.c_str();     // up to the first NUL
  const char* set_key = op == 3 ? nullptr : key;
  const char* set_value = op >= 2 ? nullptr : v;

  std::string before[4][4];
  for (int s = 0; s < 4; ++s)
    for (int k = 0; k < 4; ++k) before[s][k] = Get(kSections[s], kKeys[k]);

  bool control = false;
  for (const char* c = v; *c != '\0'; ++c) control |= (static_cast<unsigned char>(*c) < 32 || *c == 127);

  const int ok = ini_puts(section, set_key, set_value, path.c_str());
  if (control && set_value != nullptr) {
    Check(ok == 0, "a value with a control byte was accepted");
    Check(ReadAll(path) == file, "a refused change altered the file");
    return 0;
  }
  Check(ok == 1, "ini_puts failed");
  Check(access((path.substr(0, path.size() - 1) + "~").c_str(), F_OK) != 0, "temporary file left");

  if (set_value != nullptr) {
    const size_t n = strlen(v);
    const bool quoted = strpbrk(v, "\";#") != nullptr || (n > 0 && v[n - 1] == ' ');
    std::string want = v;
    if (!quoted) want.erase(0, want.find_first_not_of(' ') == std::string::npos ? n : want.find_first_not_of(' '));
    Check(Get(section, key) == want, "value does not read back as written");
  }
  for (int s = 0; s < 4; ++s) {
    for (int k = 0; k < 4; ++k) {
      if (SameIgnoringCase(kSections[s], section) && (op == 3 || SameIgnoringCase(kKeys[k], key))) continue;
      Check(Get(kSections[s], kKeys[k]) == before[s][k], "another key changed");
    }
  }
  return 0;
}
