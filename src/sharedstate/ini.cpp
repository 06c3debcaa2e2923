#include "ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Vandra_AsyncStream_File.h"

namespace {

constexpr size_t kLineBuffer = 512;    // a line is read at most 511 bytes at a time
constexpr size_t kMaxHeaderName = 507;  // "[" name "]" LF stays within one read
constexpr size_t kMaxKey = 508;
constexpr size_t kMaxKeyLine = 509;     // key, '=' and value, before the LF

bool IsBlank(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}

// A byte that could end a line or confuse a reader of the file.
bool IsControl(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 1 && u < 32) || u == 127;
}

bool HasControl(const char* s) {
  if (s == nullptr) return false;
  for (; *s != '\0'; ++s) {
    if (IsControl(*s)) return true;
  }
  return false;
}

const char* SkipBlanks(const char* s) {
  while (IsBlank(*s)) ++s;
  return s;
}

char UpperAZ(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Section names and keys: full length, case of A-Z ignored.
bool SameName(const char* a, size_t a_len, const char* b) {
  if (a_len != std::strlen(b)) return false;
  for (size_t i = 0; i < a_len; ++i) {
    if (UpperAZ(a[i]) != UpperAZ(b[i])) return false;
  }
  return true;
}

bool Nameless(const char* section) { return section == nullptr || *section == '\0'; }

// One read of the file: the raw bytes (copied as they are by writers) and,
// for the parser, the same bytes as C text, which ends at a NUL if any.
struct Line {
  char text[kLineBuffer];
  size_t size = 0;
};

// A file opened for reading, read through a buffer of its own: no
// allocation per call, and a read error is kept rather than taken for the
// end of the file.
class Reader {
 public:
  explicit Reader(const char* path) {
    if (path != nullptr && *path != '\0') fd_ = open(path, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) open_error_ = path != nullptr && *path != '\0' ? errno : ENOENT;
  }
  ~Reader() {
    if (fd_ >= 0) close(fd_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int OpenError() const { return open_error_; }
  bool Failed() const { return failed_; }

  int Get() {
    if (pos_ == len_ && !Fill()) return EOF;
    return static_cast<unsigned char>(buf_[pos_++]);
  }

  void Rewind() {
    pos_ = len_ = 0;
    failed_ = lseek(fd_, 0, SEEK_SET) != 0;
  }

 private:
  bool Fill() {
    if (failed_) return false;
    ssize_t n;
    do {
      n = read(fd_, buf_, sizeof buf_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      failed_ = n < 0;
      return false;
    }
    pos_ = 0;
    len_ = static_cast<size_t>(n);
    return true;
  }

  int fd_ = -1;
  int open_error_ = 0;
  bool failed_ = false;
  size_t pos_ = 0;
  size_t len_ = 0;
  char buf_[4096];
};

bool ReadLine(Reader& f, Line& line) {
  size_t n = 0;
  while (n < kLineBuffer - 1) {
    const int c = f.Get();
    if (c == EOF) break;
    line.text[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line.text[n] = '\0';
  line.size = n;
  return n > 0;
}

// "[name]" with anything after the closing bracket.
bool HeaderName(const char* text, const char** name, size_t* name_len) {
  const char* p = SkipBlanks(text);
  if (*p != '[') return false;
  const char* close = std::strchr(p + 1, ']');
  if (close == nullptr) return false;
  *name = p + 1;
  *name_len = static_cast<size_t>(close - p - 1);
  return true;
}

// Any line opening with '[' ends the section before it.
bool StartsSection(const char* text) { return *SkipBlanks(text) == '['; }

// "key = value" or "key: value"; the separator is the first '=' or, without
// one, the first ':'. Writers look for keys in comment lines too.
bool SplitKeyLine(const char* text, bool skip_comments, const char** key, size_t* key_len, const char** value) {
  const char* p = SkipBlanks(text);
  if (skip_comments && (*p == ';' || *p == '#')) return false;
  const char* sep = std::strchr(p, '=');
  if (sep == nullptr) sep = std::strchr(p, ':');
  if (sep == nullptr) return false;
  const char* end = sep;
  while (end > p && IsBlank(end[-1])) --end;
  *key = p;
  *key_len = static_cast<size_t>(end - p);
  *value = sep + 1;
  return true;
}

// A quote pair ("" or \") that stands for one double quote.
bool QuotePair(const char* p) { return (p[0] == '"' || p[0] == '\\') && p[1] == '"'; }

// The value of a key line as readers return it: without leading blanks,
// without the comment that starts outside quotes, without trailing blanks
// and, when it is quoted whole, without its quotes and escapes. out holds
// kLineBuffer bytes.
void CleanValue(const char* raw, char* out) {
  const char* p = SkipBlanks(raw);
  const size_t n = std::strlen(p);
  size_t end = n;
  bool inside = false;
  for (size_t i = 0; i < n; ++i) {
    if (QuotePair(p + i)) {
      ++i;
    } else if (p[i] == '"') {
      inside = !inside;
    } else if (!inside && (p[i] == ';' || p[i] == '#')) {
      end = i;
      break;
    }
  }
  while (end > 0 && IsBlank(p[end - 1])) --end;
  size_t o = 0;
  if (end >= 2 && p[0] == '"' && p[end - 1] == '"') {
    for (size_t i = 1; i + 1 < end; ++i) {
      if (i + 2 < end && QuotePair(p + i)) {
        out[o++] = '"';
        ++i;
      } else {
        out[o++] = p[i];
      }
    }
  } else {
    std::memcpy(out, p, end);
    o = end;
  }
  out[o] = '\0';
}

// Reads up to and past the header of the section (nothing for the nameless
// section); false at the end of the file.
bool FindSection(Reader& f, const char* section, Line& line) {
  if (Nameless(section)) return true;
  while (ReadLine(f, line)) {
    const char* name;
    size_t len;
    if (HeaderName(line.text, &name, &len) && SameName(name, len, section)) return true;
  }
  return false;
}

// The cleaned value of the first matching key of the section.
bool Lookup(Reader& f, const char* section, const char* key, char* value) {
  Line line;
  if (!FindSection(f, section, line)) return false;
  while (ReadLine(f, line)) {
    if (StartsSection(line.text)) return false;
    const char* k;
    size_t k_len;
    const char* v;
    if (SplitKeyLine(line.text, true, &k, &k_len, &v) && SameName(k, k_len, key)) {
      CleanValue(v, value);
      return true;
    }
  }
  return false;
}

int CopyOut(const char* src, size_t len, char* buffer, int size) {
  const size_t n = std::min(len, static_cast<size_t>(size) - 1);
  std::memcpy(buffer, src, n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

std::string HeaderLine(const char* section) {
  std::string s = "[";
  s.append(section, std::min(std::strlen(section), kMaxHeaderName));
  s += "]\n";
  return s;
}

bool NeedsQuotes(const char* value, size_t len) {
  return std::strpbrk(value, "\";#") != nullptr || (len > 0 && value[len - 1] == ' ');
}

// "key=value" LF within the line limits; a quoted value keeps its closing
// quote when it is cut and never loses half of an escape.
std::string KeyLineText(const char* key, const char* value) {
  std::string s(key, std::min(std::strlen(key), kMaxKey));
  s += '=';
  const size_t room = kMaxKeyLine - s.size();
  const size_t len = std::strlen(value);
  if (!NeedsQuotes(value, len) || room < 3) {
    s.append(value, std::min(len, room));
  } else {
    s += '"';
    size_t avail = room - 2;
    for (size_t i = 0; i < len; ++i) {
      const size_t need = value[i] == '"' ? 2 : 1;
      if (need > avail) break;
      if (value[i] == '"') s += '\\';
      s += value[i];
      avail -= need;
    }
    s += '"';
  }
  s += '\n';
  return s;
}

// The copy that replaces a settings file. It is made owner-only, reaches the
// disk before it is renamed over the file, and is removed on any failure, so
// the file is either the old one or the new one, each whole.
class TempFile {
 public:
  explicit TempFile(const char* target) : target_(target), prefix_(target) { prefix_.back() = '~'; }
  ~TempFile() {
    if (file_ != nullptr) {
      std::fclose(file_);
      unlink(path_.c_str());
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool Open() {
    // A name of its own, made new: a file or link planted under a known
    // name beside the settings file is never opened, let alone overwritten.
    const int fd = Vandra::AsyncStream::File::CreateUnique(prefix_, path_);
    if (fd < 0) return false;
    if (fchmod(fd, 0600) != 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
      close(fd);
      unlink(path_.c_str());
      return false;
    }
    return true;
  }

  void Write(const char* data, size_t size) {
    if (size == 0) return;
    if (std::fwrite(data, 1, size, file_) != size) failed_ = true;
    written_ += size;
    last_ = data[size - 1];
  }
  void Write(const std::string& s) { Write(s.data(), s.size()); }
  void Write(const Line& line) { Write(line.text, line.size); }

  // Appended text starts on a line of its own.
  void EndLine() {
    if (written_ > 0 && last_ != '\n') Write("\n", 1);
  }

  bool Commit() {
    bool ok = !failed_ && std::fflush(file_) == 0 && fsync(fileno(file_)) == 0;
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    if (ok && std::rename(path_.c_str(), target_) == 0) return true;
    unlink(path_.c_str());
    return false;
  }

 private:
  const char* target_;
  std::string prefix_;
  std::string path_;
  FILE* file_ = nullptr;
  bool failed_ = false;
  size_t written_ = 0;
  char last_ = '\0';
};

void CopyRest(Reader& in, TempFile& out) {
  Line line;
  while (ReadLine(in, line)) out.Write(line);
}

// Copies in to out with the one change: key set (value given), key dropped
// (no value) or section dropped (no key).
void Rewrite(Reader& in, TempFile& out, const char* section, const char* key, const char* value) {
  Line line;
  if (!Nameless(section)) {
    bool found = false;
    while (ReadLine(in, line)) {
      const char* name;
      size_t len;
      if (HeaderName(line.text, &name, &len) && SameName(name, len, section)) {
        found = true;
        if (key != nullptr) out.Write(line);
        break;
      }
      out.Write(line);
    }
    if (!found) {
      if (key != nullptr && value != nullptr) {
        out.EndLine();
        out.Write(HeaderLine(section));
        out.Write(KeyLineText(key, value));
      }
      return;
    }
  }

  if (key == nullptr) {
    while (ReadLine(in, line)) {
      if (StartsSection(line.text)) {
        out.Write(line);
        break;
      }
    }
    CopyRest(in, out);
    return;
  }

  while (ReadLine(in, line)) {
    const char* k;
    size_t k_len;
    const char* v;
    if (StartsSection(line.text)) {
      // A new key goes after everything of its section, before the next one.
      if (value != nullptr) out.Write(KeyLineText(key, value));
      out.Write(line);
      CopyRest(in, out);
      return;
    }
    if (SplitKeyLine(line.text, false, &k, &k_len, &v) && SameName(k, k_len, key)) {
      if (value != nullptr) out.Write(KeyLineText(key, value));
      CopyRest(in, out);
      return;
    }
    out.Write(line);
  }
  if (value != nullptr) {
    out.EndLine();
    out.Write(KeyLineText(key, value));
  }
}

}  // namespace

int ini_gets(const char* Section, const char* Key, const char* DefValue, char* Buffer, int BufferSize,
             const char* Filename) {
  if (Buffer == nullptr || Key == nullptr || BufferSize < 1) return 0;
  char value[kLineBuffer];
  const char* src = DefValue != nullptr ? DefValue : "";
  Reader f(Filename);
  if (f.IsOpen() && Lookup(f, Section, Key, value)) src = value;
  return CopyOut(src, std::strlen(src), Buffer, BufferSize);
}

namespace {
// The numeric getters' text: empty when the key is absent or empty.
bool NumberText(const char* section, const char* key, char (&buf)[64], const char* filename) {
  return ini_gets(section, key, "", buf, sizeof buf, filename) > 0;
}
int IntegerBase(const char* text) { return UpperAZ(text[1]) == 'X' ? 16 : 10; }
}  // namespace

int32_t ini_getl(const char* Section, const char* Key, int32_t DefValue, const char* Filename) {
  char buf[64];
  if (!NumberText(Section, Key, buf, Filename)) return DefValue;
  const long long v = std::strtoll(buf, nullptr, IntegerBase(buf));
  return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

int64_t ini_getll(const char* Section, const char* Key, int64_t DefValue, const char* Filename) {
  char buf[64];
  if (!NumberText(Section, Key, buf, Filename)) return DefValue;
  return std::strtoll(buf, nullptr, IntegerBase(buf));
}

float ini_getf(const char* Section, const char* Key, float DefValue, const char* Filename) {
  char buf[64];
  if (!NumberText(Section, Key, buf, Filename)) return DefValue;
  return std::strtof(buf, nullptr);
}

double ini_getd(const char* Section, const char* Key, double DefValue, const char* Filename) {
  char buf[64];
  if (!NumberText(Section, Key, buf, Filename)) return DefValue;
  return std::strtod(buf, nullptr);
}

int ini_getbool(const char* Section, const char* Key, int DefValue, const char* Filename) {
  char buf[2];
  ini_gets(Section, Key, "", buf, sizeof buf, Filename);
  switch (UpperAZ(buf[0])) {
    case 'Y':
    case '1':
    case 'T':
      return 1;
    case 'N':
    case '0':
    case 'F':
      return 0;
    default:
      return DefValue;
  }
}

namespace {
// The enumerators answer an empty text whenever there is nothing to name.
bool StartAnswer(int index, char* buffer, int size) {
  if (buffer == nullptr || size < 1) return false;
  buffer[0] = '\0';
  return index >= 0;
}
}  // namespace

int ini_getsection(int Index, char* Buffer, int BufferSize, const char* Filename) {
  if (!StartAnswer(Index, Buffer, BufferSize)) return 0;
  Reader f(Filename);
  int seen = 0;
  Line line;
  while (f.IsOpen() && ReadLine(f, line)) {
    const char* name;
    size_t len;
    if (HeaderName(line.text, &name, &len) && seen++ == Index) return CopyOut(name, len, Buffer, BufferSize);
  }
  return 0;
}

int ini_getkey(const char* Section, int Index, char* Buffer, int BufferSize, const char* Filename) {
  if (!StartAnswer(Index, Buffer, BufferSize)) return 0;
  Reader f(Filename);
  Line line;
  if (!f.IsOpen() || !FindSection(f, Section, line)) return 0;
  int seen = 0;
  while (ReadLine(f, line) && !StartsSection(line.text)) {
    const char* k;
    size_t k_len;
    const char* v;
    if (SplitKeyLine(line.text, true, &k, &k_len, &v) && seen++ == Index) return CopyOut(k, k_len, Buffer, BufferSize);
  }
  return 0;
}

int ini_browse(INI_CALLBACK Callback, void* UserData, const char* Filename) {
  if (Callback == nullptr) return 0;
  Reader f(Filename);
  if (!f.IsOpen()) return 0;
  char section[kLineBuffer] = "";
  char key[kLineBuffer];
  char value[kLineBuffer];
  Line line;
  while (ReadLine(f, line)) {
    const char* name;
    size_t len;
    if (HeaderName(line.text, &name, &len)) {
      CopyOut(name, len, section, sizeof section);
      continue;
    }
    if (StartsSection(line.text)) continue;
    const char* k;
    size_t k_len;
    const char* v;
    if (!SplitKeyLine(line.text, true, &k, &k_len, &v)) continue;
    CopyOut(k, k_len, key, sizeof key);
    CleanValue(v, value);
    if (Callback(section, key, value, UserData) == 0) break;
  }
  return 1;
}

int ini_puts(const char* Section, const char* Key, const char* Value, const char* Filename) {
  if (Filename == nullptr || *Filename == '\0') return 0;
  // Values come from the web side: a line break in one would add keys or
  // sections to the file.
  if (HasControl(Section) || HasControl(Key) || HasControl(Value)) return 0;

  Reader in(Filename);
  if (!in.IsOpen()) {
    // A file that exists but cannot be read must not be replaced by one key.
    if (in.OpenError() != ENOENT) return 0;
    if (Key == nullptr || Value == nullptr) return 1;
    TempFile out(Filename);
    if (!out.Open()) return 0;
    if (!Nameless(Section)) out.Write(HeaderLine(Section));
    out.Write(KeyLineText(Key, Value));
    return out.Commit() ? 1 : 0;
  }

  if (Key != nullptr && Value != nullptr) {
    char current[kLineBuffer];
    if (Lookup(in, Section, Key, current) && std::strcmp(current, Value) == 0) return 1;
    in.Rewind();
  }

  TempFile out(Filename);
  if (!out.Open()) return 0;
  Rewrite(in, out, Section, Key, Value);
  // A read error part-way would leave the copy short: keep the old file.
  if (in.Failed()) return 0;
  return out.Commit() ? 1 : 0;
}

int ini_putl(const char* Section, const char* Key, int32_t Value, const char* Filename) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%" PRId32, Value);
  return ini_puts(Section, Key, buf, Filename);
}

int ini_putll(const char* Section, const char* Key, int64_t Value, const char* Filename) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%" PRId64, Value);
  return ini_puts(Section, Key, buf, Filename);
}

int ini_putf(const char* Section, const char* Key, float Value, const char* Filename) {
  char buf[kLineBuffer];
  std::snprintf(buf, sizeof buf, "%f", static_cast<double>(Value));
  return ini_puts(Section, Key, buf, Filename);
}

int ini_putd(const char* Section, const char* Key, double Value, const char* Filename) {
  char buf[kLineBuffer];
  std::snprintf(buf, sizeof buf, "%.16f", Value);
  return ini_puts(Section, Key, buf, Filename);
}
