#include "GNSS_Message.h"

#include "Vandra_Utilities_String.h"

namespace Vandra_Module {

GNSS_Message_Type::GNSS_Message_Type(Type kind, Vandra::JSON id_) : type(kind), id(std::move(id_)) {
  const Table& table = IDmap();
  auto it = table.find(Key(type, id));
  if (it != table.end()) {
    name = it->second.first;
    abType = it->second.second;
  }
}

GNSS_Message_Type::GNSS_Message_Type(Type kind, Vandra::JSON id_, std::string name_, ABType ab)
    : abType(ab), name(Vandra::Utilities_String::Upper(name_)), type(kind), id(std::move(id_)) {}

GNSS_Message_Type::Table& GNSS_Message_Type::IDmap() {
  static Table table;
  return table;
}

void GNSS_Message_Type::IDMapAdd(Type kind, Vandra::JSON id, std::string name, ABType ab) {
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
