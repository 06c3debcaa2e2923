#include "GNSS_Message.h"

#include <cstring>
#include <limits>
#include <unordered_map>

#include "Vandra_Utilities_String.h"

namespace Vandra_Module {

namespace {

// Every frame is named through the table, so the look-up goes by an integer
// key: the kind with the number, or with a hash of the text for the NMEA
// names. A hit is checked against the row's own key (ids of other kinds,
// numbers beyond 32 bits and hash collisions go to the table itself), so it
// names exactly what the table does. Rebuilt after any change of the table.
struct TableIndex {
  struct Row {
    const GNSS_Message_Type::Table::value_type* row;
    int kind;  // GNSS_Message_Type::Kind() of the row's type
  };
  std::unordered_map<uint64_t, Row> rows;
  size_t builtFor = std::numeric_limits<size_t>::max();  // the table's size when built
  bool stale = true;
};

TableIndex& Index() {
  static TableIndex index;
  return index;
}

// False when the id has no integer key.
bool IntegerKey(GNSS_Message_Type::Type kind, const Vandra::JSON& id, uint64_t& key) {
  uint32_t low = 0;
  uint64_t named = 0;
  if (id.Kind() == Vandra::JSON::Integral) {
    const int64_t n = id.To<int64_t>();
    if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) return false;
    low = static_cast<uint32_t>(n);
  } else if (id.Kind() == Vandra::JSON::String) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (const char* c = id.To<const char*>(); *c != '\0'; ++c) h = (h ^ static_cast<unsigned char>(*c)) * 16777619u;
    low = h;
    named = 1;
  } else {
    return false;
  }
  key = static_cast<uint64_t>(static_cast<uint32_t>(kind)) << 33 | named << 32 | low;
  return true;
}

// The row of (kind, id) with its type's number (-1: not known yet), or a
// null row.
TableIndex::Row Find(GNSS_Message_Type::Type kind, const Vandra::JSON& id) {
  const GNSS_Message_Type::Table& table = GNSS_Message_Type::IDmap();
  TableIndex& index = Index();
  if (index.stale || index.builtFor != table.size()) {
    index.rows.clear();
    for (const auto& row : table) {
      uint64_t key = 0;
      if (!IntegerKey(row.first.first, row.first.second, key)) continue;
      GNSS_Message_Type named;  // as the look-up names it: the row's name as stored
      named.name = row.second.first;
      named.abType = row.second.second;
      index.rows.emplace(key, TableIndex::Row{&row, named.Kind()});
    }
    index.builtFor = table.size();
    index.stale = false;
  }
  uint64_t key = 0;
  if (IntegerKey(kind, id, key)) {
    const auto hit = index.rows.find(key);
    if (hit != index.rows.end() && hit->second.row->first.first == kind && hit->second.row->first.second == id)
      return hit->second;
  }
  const auto it = table.find(GNSS_Message_Type::Key(kind, id));
  return TableIndex::Row{it == table.end() ? nullptr : &*it, -1};
}

}  // namespace

GNSS_Message_Type::GNSS_Message_Type(Type kind, Vandra::JSON id_) : type(kind), id(std::move(id_)) {
  const TableIndex::Row found = Find(type, id);
  if (const Table::value_type* row = found.row) {
    name = row->second.first;
    abType = row->second.second;
    kind_ = found.kind;
  }
}

GNSS_Message_Type::GNSS_Message_Type(Type kind, Vandra::JSON id_, std::string name_, ABType ab)
    : abType(ab), name(Vandra::Utilities_String::Upper(name_)), type(kind), id(std::move(id_)) {}

GNSS_Message_Type::Table& GNSS_Message_Type::IDmap() {
  static Table table;
  return table;
}

void GNSS_Message_Type::IDMapAdd(Type kind, Vandra::JSON id, std::string name, ABType ab) {
  Index().stale = true;
  IDmap()[Key(kind, std::move(id))] = Entry(std::move(name), ab);
}

void GNSS_Message_Type::IDMapAdd() const { IDMapAdd(type, id, name, abType); }

std::string GNSS_Message_Type::toString() const {
  switch (abType) {
    case ABAscii: return name + ".A";
    case ABBinary: return name + ".B";
    default: return name;
  }
}

std::string GNSS_Message_Type::toLogString() const {
  switch (abType) {
    case ABAscii: return name + "A";
    case ABBinary: return name + "B";
    default: return name;
  }
}

int GNSS_Message_Type::Intern(ABType ab, const std::string& name) {
  // Types are few (the table's kinds and what settings name): the numbers
  // stay dense, and this map only grows.
  static std::unordered_map<std::string, int> numbers;
  const int32_t suffix = ab;
  std::string key(reinterpret_cast<const char*>(&suffix), sizeof suffix);
  key += name;
  const auto it = numbers.emplace(std::move(key), static_cast<int>(numbers.size())).first;
  return it->second;
}

GNSS_Message_Type GNSS_Message_Type::Parse(std::string text) {
  Vandra::Utilities_String::Upper(text);
  GNSS_Message_Type t;
  const size_t dot = text.find('.');
  if (dot == std::string::npos) {
    t.name = text;
    t.abType = ABNone;
    return t;
  }
  t.name = text.substr(0, dot);
  const std::string suffix = text.substr(dot + 1);
  if (suffix == "A") t.abType = ABAscii;
  else if (suffix == "B") t.abType = ABBinary;
  return t;
}

}  // namespace Vandra_Module
