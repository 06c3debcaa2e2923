#pragma once
// Field catalogue of the three shared records, for the shmdump tool: every
// member of every block with its offset, width and kind, taken from the
// layouts of shm.h (offsetof and the declared types), so that only the names
// are written here. ShmDumpRecord turns a record's bytes into one
// "path = value" line per field, and ShmSetField stores one named field.
// Plain data and pure functions; no state.

#include <cstddef>
#include <string>
#include <vector>

enum class ShmFieldKind { U8, U16, I32, U32, F32, F64, Text, Secret, SatNumber, Reserved, Block };

struct ShmBlockTable;

struct ShmField {
  const char* Name;
  std::size_t Offset;
  ShmFieldKind Kind;
  std::size_t Width;            // bytes of one element
  std::size_t Count;            // elements (1 for a single value)
  const ShmBlockTable* Block;   // the element's table for ShmFieldKind::Block
};

struct ShmBlockTable {
  const char* Name;
  std::size_t Size;
  const ShmField* Fields;
  std::size_t FieldCount;
};

// The records: CorsConfigPara, CorsMonitorPara, NmeaInfo.
const ShmBlockTable& ShmConfigRecord();
const ShmBlockTable& ShmMonitorRecord();
const ShmBlockTable& ShmNmeaRecord();

// Appends one line per field of the record in bytes (table.Size bytes) to
// out, as "path = value". Only paths that start with one of prefixes are
// written (all when prefixes is empty). Passwords are never shown, only
// whether they are set; texts are quoted with control bytes escaped; an
// element of a block array that is all zero is one line "path = (zero)";
// empty lines of a text array and reserved bytes that are zero are left out.
void ShmDumpRecord(const ShmBlockTable& table, const unsigned char* bytes,
                   const std::vector<std::string>& prefixes, std::string& out);

// Where ShmSetField stored a value: the bytes [Offset, Offset + Length) of
// the record.
struct ShmFieldWrite {
  bool Ok = false;
  std::size_t Offset = 0;
  std::size_t Length = 0;
  std::string Error;  // why nothing was stored
};

// Stores "path=value" into the record in bytes (table.Size bytes). The path
// names one field as the dump prints it: members of blocks after ".", an
// element of an array as "[i]" (required for blocks and text lines); a
// number array without an index takes all its elements, separated by
// blanks. A number must be written whole and fit its field; a text takes at
// most its width less one bytes and the rest of its field is zeroed.
// Reserved bytes can't be written. On any error nothing is stored.
ShmFieldWrite ShmSetField(const ShmBlockTable& table, unsigned char* bytes, const std::string& assignment);
