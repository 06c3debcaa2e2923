#pragma once
// The command line of stationd and its provisioning commands. The options
// are bound to the framework's dispatcher and run first thing in the start-up
// wiring, before any shared-memory segment, module, timer or thread of the
// station exists: "-v"/"--verbose" and "-q"/"--quite" switch console
// printing for this run; every other option is a one-shot action that ends
// the process with status 0 ("--setsn", "--command", "--commandforward",
// "--debug", "--help"). A one-shot action touches nothing but the device
// identity's section of the module configuration file. An option that takes
// a value and is given none or an empty one ends the process with status 2
// and a line on standard error, before anything is done.
//
// Main thread only, during start-up.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Vandra_GetOpt.h"

namespace Startup {

// Binds the seven options to `options`; Run() then walks the command line.
void Bind_Options(Vandra::GetOpt& options);

// Ends the process with `status` once the console printer has written every
// line logged so far (a one-shot option's lines would be lost otherwise).
[[noreturn]] void Startup_Exit(int status);

// The words of a provisioning command: the text split at every blank (two
// blanks in a row give an empty word, an empty text one empty word).
std::vector<std::string> Command_Words(const std::string& text);

}  // namespace Startup

// Runs one provisioning command:
//   "set tool SN BranchID"        stores the identity, prints it, reboots;
//   "log os sn"                   prints "SN:<SN>*HWV:<BranchID>" and ends
//                                 the process with status 0;
//   "set tool SN BranchID third"  prints "write Mac", stores the identity,
//                                 runs "/home/root/config third SN", prints it;
// anything else is logged as unknown. Returns except for the query.
void Exec_Command(const std::string& text);
