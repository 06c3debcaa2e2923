#pragma once
// One table row per settings-file key: which field of a block of the
// configuration record it holds, how the value is written, and what a
// missing key loads. The section passes read and write their keys through
// these rows, in table order, so that reading and writing a key cannot drift
// apart.
//
// Reading stores every key into the block (a missing key gives the row's
// value; a missing or partial address leaves the items it does not supply as
// they were). Writing goes through the write-only-if-changed wrappers, so a
// block that matches the file writes nothing. Same threading rule as the
// wrappers: one pass at a time.

#include <cstddef>
#include <cstdint>

enum class ConfigKeyKind {
  Text,       // char[width]: up to the first NUL, at most width - 1 bytes read
  Int32,      // decimal
  UInt8,      // decimal of the unsigned byte; read back into its low 8 bits
  Float,      // "%f"
  Double,     // "%.16lf"
  FloatByte,  // a byte written as "%f" of its value and read as a float
  IPv4,       // int32[4], "%d.%d.%d.%d"
  MAC,        // int32[6], "%02x:%02x:%02x:%02x:%02x:%02x"
  IPv6,       // uint16[8], "%x:%x:%x:%x:%x:%x:%x:%x"
  FloatArray,   // float[width / 4], "%f" items joined by '|'; missing or empty: all 1.0
  FloatInt,     // float written as its integer part and read as an integer
  DoubleFloat,  // double that travels as a float, "%f"
};

struct ConfigKey {
  const char* section;
  const char* key;
  ConfigKeyKind kind;
  std::size_t offset;  // of the field within the block
  std::size_t width;   // bytes of the field
  double missing;      // a number key's value when the file lacks it
  bool write_only;     // written from the record, never read
  const char* missing_text = nullptr;  // a text key's value when the file lacks it ("" when null)
};

// Reads the rows into the block at base. A section given here takes the
// place of the rows' own (numbered sections share one table).
void config_ReadKeys(const ConfigKey* keys, std::size_t count, void* base, const char* path,
                     const char* section = nullptr);

// Writes the rows from the block at base; returns the number of keys that
// could not be written (0 when the file holds the block's values).
int config_WriteKeys(const ConfigKey* keys, std::size_t count, const void* base, const char* path,
                     const char* section = nullptr);
