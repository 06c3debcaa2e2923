#include "Vandra_Module_Config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Vandra_AsyncStream_File.h"
#include "Vandra_Logger.h"

namespace Vandra {

namespace {

constexpr unsigned kOwnerOnly = 0600;
const char* const kBlue = "\33[94m";

bool OnlyBlanks(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// The JSON parser is lenient by design (it keeps what it read before a
// fault), which would silently turn a damaged file into a half-empty
// document that the next save makes permanent: the file is checked against
// the grammar first.
bool IsObjectDocument(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string::npos && text[first] == '{' && JSON::WellFormed(text);
}

// ---- masking ----

bool IsSecretName(const std::string& quotedKey) {
  std::string lower;
  lower.reserve(quotedKey.size());
  for (char c : quotedKey) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (const char* word : {"password", "passphrase", "pwd", "secret", "key"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// Index just past the string that starts at `i` (its opening quote).
size_t StringEnd(const std::string& t, size_t i) {
  size_t j = i + 1;
  while (j < t.size() && t[j] != '"') j += t[j] == '\\' ? 2 : 1;
  return j < t.size() ? j + 1 : t.size();
}

// Index just past the value that starts at `i`.
size_t ValueEnd(const std::string& t, size_t i) {
  if (i >= t.size()) return i;
  if (t[i] == '"') return StringEnd(t, i);
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    size_t j = i;
    while (j < t.size()) {
      const char c = t[j];
      if (c == '"') {
        j = StringEnd(t, j);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
      ++j;
      if (depth == 0) return j;
    }
    return j;
  }
  size_t j = i;
  while (j < t.size() && !std::strchr(",}] \n", t[j])) ++j;
  return j;
}

// The values come from the web side and the REST API: the printer escapes
// only a few control bytes, the rest are escaped here.
void LogSection(const char* what, const std::string& tag, const JSON& section, const std::string& file) {
  const std::string shown = Utilities_String::EscapeControlBytes(MaskSecretValues(section.dumpMinify()));
  DebugPrint_Cout(300, tag, kBlue) << what << shown << " " << file;
}

}  // namespace

std::string MaskSecretValues(const std::string& t) {
  std::string out;
  out.reserve(t.size());
  size_t i = 0;
  while (i < t.size()) {
    if (t[i] != '"') {
      out += t[i++];
      continue;
    }
    const size_t end = StringEnd(t, i);
    const std::string token = t.substr(i, end - i);
    out += token;
    i = end;
    size_t j = i;
    while (j < t.size() && t[j] == ' ') ++j;
    if (j >= t.size() || t[j] != ':' || !IsSecretName(token)) continue;
    ++j;
    while (j < t.size() && t[j] == ' ') ++j;
    out.append(t, i, j - i);
    out += "\"******\"";
    i = ValueEnd(t, j);
  }
  return out;
}

Module_Config::Module_Config() : Module("", 0), filename(Dafault_Filename()) {}

std::string& Module_Config::Dafault_Filename() {
  static std::string* const name = new std::string();
  return *name;
}

std::map<std::string, JSON>& Module_Config::Configs() {
  static auto* const configs = new std::map<std::string, JSON>();
  return *configs;
}

std::recursive_mutex& Module_Config::ConfigLock() {
  static auto* const lock = new std::recursive_mutex();
  return *lock;
}

JSON Module_Config::LoadAllFromFile() {
  std::lock_guard<std::recursive_mutex> guard(ConfigLock());
  std::map<std::string, JSON>& configs = Configs();
  auto cached = configs.find(filename);
  if (cached != configs.end()) return cached->second;

  // A missing file (the first start) is no fault: nothing to say about it.
  // One that is there but can't be read (a failing card) is no empty file:
  // the first save would replace every module's settings with one section.
  std::string text;
  int readError = 0;
  if (AsyncStream::File::Exist(filename) && !AsyncStream::File::ReadFrom(filename, text)) readError = errno ? errno : EIO;
  JSON document;
  if (readError == 0 && IsObjectDocument(text)) {
    document = JSON::Parse(text);
  } else if (readError != 0 || !OnlyBlanks(text)) {
    // Starting on defaults beats not starting; the damaged file is kept for
    // whoever wants to see what was in it, and the first save writes anew.
    const std::string aside = filename + ".bad";
    const bool kept = std::rename(filename.c_str(), aside.c_str()) == 0;
    const std::string fault =
        readError != 0 ? "can't be read (" + std::string(std::strerror(readError)) + ")" : "is not a JSON object";
    LoadFault = Utilities_String::format("Config file %s %s; %s, using defaults", filename.c_str(), fault.c_str(),
                                         kept ? ("kept as " + aside).c_str() : "could not keep it aside");
    std::fprintf(stderr, "%s\n", LoadFault.c_str());
    VLOG_ERROR("%s", LoadFault.c_str());
  }
  configs[filename] = document;
  return document;
}

bool Module_Config::SaveAllToFile(JSON document) {
  std::lock_guard<std::recursive_mutex> guard(ConfigLock());
  if (!AsyncStream::File::WriteTo(filename, document.dump(1, "  ", "\n") + "\n", kOwnerOnly)) return false;
  Configs()[filename] = std::move(document);
  return true;
}

void Module_Config::Load() {
  JSON section;
  {
    std::lock_guard<std::recursive_mutex> guard(ConfigLock());
    JSON document = LoadAllFromFile();
    section = document[name];
  }
  LogSection("LoadConfig ", name, section, filename);
  LoadJson(section);
}

int Module_Config::Save() {
  std::lock_guard<std::recursive_mutex> guard(ConfigLock());
  JSON document = LoadAllFromFile();
  JSON section = document[name];
  SaveJson(section);
  LogSection("SaveConfig ", name, section, filename);
  document[name] = section;
  if (SaveAllToFile(std::move(document))) return 0;
  VLOG_ERROR("SaveConfig %s failed: the file keeps its previous settings", filename.c_str());
  return -1;
}

}  // namespace Vandra
