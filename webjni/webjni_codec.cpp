// The field codec's walk over a field list, the row look-up, the secret
// mask and where each family's records lie in the copies.

#include "webjni_codec.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace webjni {

// Eight characters that no form value is expected to hold as it stands.
const char SecretMask[] = "********";

namespace {

using RowIndex = std::unordered_map<std::string, const CodecRow*>;

// Built on the first call and kept from then on; the language makes that first construction happen
// once even with several threads. It holds pointers into the tables, so the rows must outlive it.
const RowIndex& Rows() {
  static const RowIndex index = [] {
    RowIndex rows;
    // The emplace call keeps an existing entry, so of two rows with one name the first visited
    // wins.
    ForEachEntry(CodecTables, [&](const CodecRow& row) { rows.emplace(row.name, &row); });
    return rows;
  }();
  return index;
}

// The stride is both the distance between records and the limit a field must fit into.
struct Block {
  std::size_t first;  // offset of record 0 in its shared record
  std::size_t stride;
  Seg seg;
};

Block BlockOf(Family family) {
  switch (family) {
    case Family::TcpChannel: return {offsetof(CorsConfigPara, EthUsr), sizeof(EthUsr), Seg::Config};
    case Family::RecChannel: return {offsetof(CorsConfigPara, RecUsr), sizeof(RecUsrConfig), Seg::Config};
    case Family::NtripUpload: return {offsetof(CorsConfigPara, NtripServerUsr), sizeof(NtripServerUsr), Seg::Config};
    // One state byte per record, hence a stride of 1.
    case Family::NtripUploadState: return {offsetof(CorsMonitorPara, NtripServerState), 1, Seg::Monitor};
    case Family::SerialPort: return {offsetof(CorsConfigPara, COM), sizeof(tag_SerialPortConfig), Seg::Config};
    case Family::Caster: return {offsetof(CorsConfigPara, NtripCasterUsr), sizeof(NtripCasterUsr), Seg::Config};
    case Family::Monitor: return {0, sizeof(CorsMonitorPara), Seg::Monitor};
    case Family::Nmea: return {0, sizeof(NmeaInfo), Seg::Nmea};
    case Family::Config: break;
  }
  return {0, sizeof(CorsConfigPara), Seg::Config};
}

uint8_t* BytesOf(jnishm& sv, Seg seg) {
  switch (seg) {
    case Seg::Monitor: return reinterpret_cast<uint8_t*>(&sv.MonitorCopy);
    case Seg::Nmea: return reinterpret_cast<uint8_t*>(&sv.NmeaCopy);
    case Seg::Config: break;
  }
  return reinterpret_cast<uint8_t*>(&sv.ConfigCopy);
}

}  // namespace

const CodecRow* FindRow(const std::string& name) {
  const RowIndex& rows = Rows();
  const auto found = rows.find(name);
  return found == rows.end() ? nullptr : found->second;
}

// Locate uses this as its bound, so it must agree with the array sizes in the shared records.
int RecordsOf(Family family) {
  switch (family) {
    case Family::TcpChannel:
    case Family::RecChannel:
    case Family::NtripUpload:
    case Family::NtripUploadState: return 5;
    case Family::SerialPort:
    case Family::Caster: return 2;
    case Family::Config:
    case Family::Monitor:
    case Family::Nmea: break;
  }
  return 1;
}

// For RecChannel with instance 2, a field at offset 8 lies at RecUsr plus two strides plus 8.
// Whole records ignore the instance.
Spot Locate(CodecCall& call, Family family, std::size_t offset, std::size_t size) {
  const Spot none{nullptr, Seg::Config, 0};
  const Block block = BlockOf(family);
  if (offset + size > block.stride) return none;
  const bool whole = family == Family::Config || family == Family::Monitor || family == Family::Nmea;
  const int record = whole ? 0 : call.instance;
  // Refuses the -1 that _Set starts with, so record fields named before an index field store
  // nothing.
  if (record < 0 || record >= RecordsOf(family)) return none;
  const std::size_t at = block.first + block.stride * static_cast<std::size_t>(record) + offset;
  uint8_t* bytes = BytesOf(call.sv, block.seg) + at;
  // Only the pointer moves to the side copy. The offset still names the place in the shared
  // record, which is what the write-back mark needs.
  if (family == Family::SerialPort) bytes = reinterpret_cast<uint8_t*>(&call.sv.ComPorts[record]) + offset;
  if (family == Family::Caster) bytes = reinterpret_cast<uint8_t*>(&call.sv.Casters[record]) + offset;
  return {bytes, block.seg, at};
}

// The spot must be a found one, since its pointer is used unchecked.
void Put(CodecCall& call, const Spot& spot, const void* bytes, std::size_t size) {
  std::memmove(spot.at, bytes, size);
  call.sv.Stored(spot.seg, spot.offset, size);
}

// Bit 10 marks mask 4 in the second byte. The caller stores the bit itself.
void MarkBit(CodecCall& call, Seg seg, std::size_t offset, unsigned bit) {
  call.sv.StoredBits(seg, offset + bit / 8, static_cast<uint8_t>(1u << (bit % 8)));
}

void RenderRow(CodecCall& call, const CodecRow& row, std::string& out) {
  if (row.read == nullptr) return;
  if ((row.flags & RowSecret) == 0) {
    row.read(call, out);
    return;
  }
  // Rendered apart, because out already holds earlier fields and could not show whether this value
  // is empty.
  std::string secret;
  row.read(call, secret);
  if (!secret.empty()) out += SecretMask;
}

// The mask passes even if the row's own check would refuse it, since StoreRow will skip it.
bool AcceptsValue(const CodecRow& row, const std::string& value) {
  if (row.write == nullptr || row.accepts == nullptr) return true;
  if ((row.flags & RowSecret) != 0 && value == SecretMask) return true;
  return row.accepts(value);
}

void StoreRow(CodecCall& call, const CodecRow& row, const std::string& value) {
  if (row.write == nullptr) return;
  // Returning here keeps the stored secret from being replaced by the mask text.
  if ((row.flags & RowSecret) != 0 && value == SecretMask) return;
  row.write(call, value);
}

}  // namespace webjni

using webjni::CodecCall;

// The '#' is written even for a name without a row, so later values keep their positions; the
// result starts with '#' unless the list is empty.
std::string jnishm::_Get(const std::string& fields, int instance) {
  CodecCall call{*this, instance, 1};
  std::string out;
  for (const std::string& name : split(fields, " # ")) {
    out += '#';
    if (const webjni::CodecRow* row = webjni::FindRow(name)) webjni::RenderRow(call, *row, out);
  }
  return out;
}

// Checks all pairs before storing any, and returns 0 on a refusal. With values "#5" the first name
// gets a blank and the second gets 5.
int jnishm::_Set(const std::string& fields, const std::string& values) {
  CodecCall call{*this, -1, 1};
  const std::vector<std::string> names = split(fields, " # ");
  // An empty first value is a blank like every other empty value, so the
  // values after it keep their positions.
  const std::vector<std::string> items = split(!values.empty() && values[0] == '#' ? " " + values : values, "#");
  // Surplus names keep their stored values, and surplus values are ignored.
  const std::size_t pairs = std::min(names.size(), items.size());
  // A refused value refuses the form before anything of it is stored, so a
  // request raised by an earlier field never goes out with a wrong value.
  for (std::size_t n = 0; n < pairs; ++n) {
    const webjni::CodecRow* row = webjni::FindRow(names[n]);
    if (row != nullptr && !webjni::AcceptsValue(*row, items[n])) return 0;
  }
  for (std::size_t n = 0; n < pairs; ++n)
    if (const webjni::CodecRow* row = webjni::FindRow(names[n])) webjni::StoreRow(call, *row, items[n]);
  return 1;
}
