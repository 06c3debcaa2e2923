/*
 * Substitutes text and lists directories; the two functions share no state, but a listing also
 * moves the process's working directory.
 */
#include "dir_text.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>

#include "Vandra_Sysroot.h"

std::string StringReplace(std::string text, std::string from, std::string to) {
  if (from.empty()) return text;
  // Searching resumes after each hit in the untouched source, so replacing "a" by "aa" turns "aba"
  // into "aabaa" and stops.
  if (to.find(from) != std::string::npos) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
      out.append(text, pos, hit - pos);
      out += to;
    }
    out.append(text, pos, std::string::npos);
    return out;
  }
  for (std::size_t hit; (hit = text.find(from)) != std::string::npos;) text.replace(hit, from.size(), to);
  return text;
}

bool traverse_dir(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  const std::string dir = Vandra::SysPath(path);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  // Later file opens of the older code use bare names from this listing;
  // the listing itself does not depend on it.
  if (chdir(dir.c_str()) != 0) std::perror("traverse_dir: chdir");
  // Bit 4 is set in DT_DIR (4) but also in DT_BLK (6) and DT_SOCK (12), so those are skipped too;
  // DT_UNKNOWN (0) passes.
  while (const dirent* entry = readdir(d)) {
    if ((entry->d_type & 4) != 0 || entry->d_name[0] == '.') continue;
    names.emplace_back(entry->d_name);
  }
  closedir(d);
  return true;
}
