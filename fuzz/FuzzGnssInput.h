#pragma once
// The input of a GNSS fuzz target as a byte string, after the message type
// table has been built (once per process, before the first message).

#include <cstddef>
#include <cstdint>
#include <string>

#include "GNSS_Message.h"

inline std::string GnssFuzzInput(const uint8_t* data, size_t size) {
  static const bool init = (Vandra_Module::GNSS_Message_Type::Init(), true);
  (void)init;
  return std::string(reinterpret_cast<const char*>(data), size);
}
