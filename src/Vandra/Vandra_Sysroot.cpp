/*
 * Puts one process-wide prefix, read afresh on each call, before absolute paths.
 */
#include "Vandra_Sysroot.h"

namespace Vandra {

std::string& Sysroot() {
  // Constructed on first use, so initialisers of other static objects can already call this.
  static std::string root;
  return root;
}

std::string SysPath(const std::string& absolute) {
  if (absolute.empty() || absolute[0] != '/') return absolute;
  const std::string& root = Sysroot();
  if (root.empty()) return absolute;
  // "/root/" + "/dev" must not give "//dev".
  if (root.back() == '/') return root.substr(0, root.size() - 1) + absolute;
  return root + absolute;
}

}  // namespace Vandra
