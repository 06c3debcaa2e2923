/*
 * Locates test data through the environment, reads and splits text, and ties a temporary folder to
 * an object: the constructor creates it, the destructor walks and deletes it.
 */
#include "TestSupport.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace station_test {

std::string TestDataPath(const std::string& relative) {
  const char* root = std::getenv("STATION_TESTDATA");
  // An empty variable counts as unset; otherwise the path would start at the file system's root.
  if (root == nullptr || *root == '\0') return "";
  std::string path = std::string(root) + "/" + relative;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "";
  return path;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> SplitLines(const std::string& text, const std::string& end) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t e = text.find(end, at);
    if (e == std::string::npos) {
      out.push_back(text.substr(at) + "<unterminated>");
      break;
    }
    out.push_back(text.substr(at, e - at));
    // With "\n", "a\nb\n" ends here at 4, the text's size, so no empty last line is added.
    at = e + end.size();
  }
  return out;
}

TempDir::TempDir(const std::string& hint) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + hint + "-XXXXXXXX";
  // mkdtemp replaces the X's in place, so tmpl then holds the real name.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + tmpl);
  path_ = tmpl;
}

namespace {
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  // Zero keeps nftw walking even when an entry could not be removed.
  return 0;
}
}  // namespace

TempDir::~TempDir() {
  // Children first (FTW_DEPTH), without following symbolic links out.
  nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace station_test
