// The checks on settings that stand inside NTRIP requests.
#include "NtripRequestText.h"

namespace Vandra_Module {

namespace {

bool HasControlByte(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

std::string NtripRequestFault(const std::string& host, const std::string& mount, const std::string& username,
                              const std::string& password) {
  if (HasControlByte(host)) return "the host holds a control byte";
  if (HasControlByte(mount)) return "the mount point holds a control byte";
  if (HasControlByte(username)) return "the user name holds a control byte";
  if (HasControlByte(password)) return "the password holds a control byte";
  return std::string();
}

}  // namespace Vandra_Module
