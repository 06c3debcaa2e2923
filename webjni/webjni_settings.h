#pragma once
// Settings of the webjni library itself, kept in a file of the installation
// folder, "/brimlab/test/webjni.ini" under the system root, as lines of
// "key=value" (blank lines and lines starting with '#' or ';' are skipped).
// A missing file or key gives the built-in default. The file is read on
// every call, so a change takes effect without restarting the web
// application. Safe from any thread; reads nothing else.
//
// Keys:
//   Operator3Account   dial-up account of mobile operator 3
//   Operator3Password  dial-up password of mobile operator 3

#include <string>

namespace webjni {

extern const char SettingsFile[];

// The system root of the library, from STATIOND_SYSROOT (empty: paths as
// written, as on the board); set once when the library is loaded.
void TakeSysrootFromEnvironment();

struct DialLogin {
  std::string account;
  std::string password;
};

// The dial-up login of mobile operator 3.
DialLogin OperatorThreeLogin();

}  // namespace webjni
