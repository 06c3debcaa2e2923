/*
 * Looks up single values by scanning the settings file from the top, so a login takes two separate
 * passes over it. The path is formed through Vandra::SysPath on each pass.
 */
#include "webjni_settings.h"

#include "Vandra_Sysroot.h"

#include <cstdlib>
#include <fstream>

namespace webjni {

const char SettingsFile[] = "/brimlab/test/webjni.ini";

namespace {

const char DefaultOperator3Account[] = "user@ctlte";
const char DefaultOperator3Password[] = "hqrz.tupa";

// The value of a key in the settings file, or fallback.
std::string Setting(const std::string& key, const char* fallback) {
  std::ifstream file(Vandra::SysPath(SettingsFile));
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // The key must match exactly, with no blanks trimmed, and the first match wins.
    // "Operator3Account=a=b" gives "a=b", and "Operator3Account=" gives an empty value, not the
    // fallback.
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos && line.compare(0, equals, key) == 0 && equals == key.size())
      return line.substr(equals + 1);
  }
  return fallback;
}

}  // namespace

void TakeSysrootFromEnvironment() {
  const char* root = std::getenv("STATIOND_SYSROOT");
  Vandra::Sysroot() = root != nullptr ? root : "";
}

DialLogin OperatorThreeLogin() {
  return {Setting("Operator3Account", DefaultOperator3Account), Setting("Operator3Password", DefaultOperator3Password)};
}

}  // namespace webjni
