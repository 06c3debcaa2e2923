#pragma once
// The field codec of webjni: how each field name of a web form is rendered
// from the bridge object's copies and how a value is stored back.
//
// Every field is a row of a table; each area of the station (TCP channels,
// recording channels, NTRIP, ...) has a table of its own in a file of its
// own, listed once in webjni_codec_tables.cpp. A name without a row renders
// an empty value and drops what is written to it. Field kinds that many rows
// share are in webjni_codec_fields.h.
//
// Rows run inside a form operation of jnishm (its lock held) and work on
// its copies only; they never touch shared memory, never fail and keep no
// state between calls. A row that stores into a copy marks what it stored
// (Put, MarkBit), which is what the write-back carries to the station.
//
// Secrets: a row flagged RowSecret renders SecretMask instead of a stored
// value (nothing when none is stored), and a store of SecretMask keeps the
// stored value, so a form read and written back unchanged never loses it.

#include "jnishm.h"
#include "webjni_tables.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Whether the satellite-count forms end with a QZSS group: 1 (as on every
// edition), else 0.
extern int JNISHIM_USE_QZSS;

namespace webjni {

// What one codec call (a rendering or a store of a field list) carries from
// row to row.
struct CodecCall {
  jnishm& sv;
  int instance;  // record of the repeated blocks; -1: none chosen
  int ipType;    // interface the shared address names store into (1 eth0)
};

using RowRead = void (*)(CodecCall& call, std::string& out);
using RowWrite = void (*)(CodecCall& call, const std::string& value);
using RowAccepts = bool (*)(const std::string& value);

enum RowFlags : unsigned { RowSecret = 1u };

// A field: its name in the form lists, how it renders (null: it reads as an
// empty value), how it stores (null: the value is dropped), and which values
// it takes (null: every value). A value a row refuses refuses the whole
// value string: nothing of it is stored.
struct CodecRow {
  const char* name;
  RowRead read;
  RowWrite write;
  unsigned flags;
  RowAccepts accepts;
};

using CodecTable = Table<CodecRow>;

// The registered tables, ending with a null pointer (webjni_codec_tables.cpp).
extern const CodecTable* const CodecTables[];

// The row of a field name, or null.
const CodecRow* FindRow(const std::string& name);

// A row's rendering (with the secret mask applied) and store (keeping the
// stored secret when the mask comes back).
extern const char SecretMask[];
void RenderRow(CodecCall& call, const CodecRow& row, std::string& out);
void StoreRow(CodecCall& call, const CodecRow& row, const std::string& value);
// Whether a row takes a value for a store (the mask of a secret always).
bool AcceptsValue(const CodecRow& row, const std::string& value);

// Where a field lives: a whole record (offsets are record offsets) or a
// repeated block whose record the call's instance chooses (offsets inside
// the block). SerialPort and Caster blocks are reached through the bridge
// object's side copies ComPorts and Casters.
enum class Family : uint8_t {
  Config,
  Monitor,
  Nmea,
  TcpChannel,        // EthUsr[5]
  RecChannel,        // RecUsr[5]
  NtripUpload,       // NtripServerUsr[5]
  NtripUploadState,  // monitor NtripServerState[5]
  SerialPort,        // COM[2], side copy ComPorts
  Caster,            // NtripCasterUsr[2], side copy Casters
};

// A located field: the bytes in the copy (or side copy) and the place in the
// shared record they are written back to. at is null when the family needs
// an instance and the call has no valid one: the row then renders and
// stores nothing.
struct Spot {
  uint8_t* at;
  Seg seg;
  std::size_t offset;
  explicit operator bool() const { return at != nullptr; }
};

Spot Locate(CodecCall& call, Family family, std::size_t offset, std::size_t size);

// Number of records of a family (1 for the whole records).
int RecordsOf(Family family);

// Stores size bytes at a spot and marks them for the write-back.
void Put(CodecCall& call, const Spot& spot, const void* bytes, std::size_t size);

// Marks one bit of a record byte for the write-back (bit fields, whose
// neighbours in the same byte belong to the station).
void MarkBit(CodecCall& call, Seg seg, std::size_t offset, unsigned bit);

// Areas that only the side copies may touch: a row of the whole
// configuration or monitor record must not overlap them.
constexpr bool InSideCopy(Family family, std::size_t offset, std::size_t size) {
  const std::size_t end = offset + size;
  auto overlaps = [&](std::size_t from, std::size_t to) { return offset < to && end > from; };
  if (family == Family::Config)
    return overlaps(offsetof(CorsConfigPara, SateFreqTrack), offsetof(CorsConfigPara, SateFreqTrack) + 4) ||
           overlaps(offsetof(CorsConfigPara, NtripCasterUsr), offsetof(CorsConfigPara, HttpPort)) ||
           overlaps(offsetof(CorsConfigPara, COM), offsetof(CorsConfigPara, Antenna));
  if (family == Family::Monitor)
    return overlaps(offsetof(CorsMonitorPara, EthLinkState), offsetof(CorsMonitorPara, EthLinkState) + 1);
  return false;
}

}  // namespace webjni
