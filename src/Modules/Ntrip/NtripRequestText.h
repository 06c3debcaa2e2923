#pragma once
// What the NTRIP uploads and the NTRIP client share about the request they
// write: settings that stand inside request lines must not hold control
// bytes (a line break would let a setting add lines of its own), and the
// text that replaces a credential in the log. Plain functions, any thread.

#include <string>

namespace Vandra_Module {

constexpr const char* kNtripCredentialMask = "******";

// Why these settings may not stand in a request ("" when they may).
std::string NtripRequestFault(const std::string& host, const std::string& mount, const std::string& username,
                              const std::string& password);

}  // namespace Vandra_Module
