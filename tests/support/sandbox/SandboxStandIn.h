#pragma once
// Whether a test runs inside tests/sandbox/run-in-sandbox with a stand-in
// for a program that must never run for real (date moves this machine's
// clock). Header-only; link `vandra`.

#include <cstdlib>
#include <string>

#include "TestSupport.h"
#include "Vandra_Utilities.h"

namespace station_test {

// The sandbox's root when `program` resolves to its stand-in in
// <root>/bin, else "".
inline std::string SandboxRootWithStandIn(const std::string& program) {
  const char* root = std::getenv("STATIOND_SYSROOT");
  if (std::getenv("STATION_IN_SANDBOX") == nullptr || root == nullptr || *root == '\0') return "";
  TempDir dir;
  const std::string where = dir.file("where");
  const std::string probe = "command -v " + Vandra::SystemCommand::Quote(program) + " > " +
                            Vandra::SystemCommand::Quote(where);
  if (std::system(probe.c_str()) != 0) return "";
  return ReadFileBytes(where) == std::string(root) + "/bin/" + program + "\n" ? root : "";
}

}  // namespace station_test
