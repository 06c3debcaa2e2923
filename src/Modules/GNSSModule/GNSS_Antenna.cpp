/*
 * Keeps the mounted antenna's model and three heights in step with the settings file and the
 * board. Init parses the built-in table into AntennaTypeList, loads the section and ends in
 * Change; each setter checks its input, updates the members and ends in Change too. Change saves,
 * then queues the board commands and tells the station settings. The name is looked up in the
 * table before it may stand in a command, so the table has to be parsed first.
 */
#include "GNSS_Antenna.h"

#include <cmath>
#include <cstdlib>

#include "GNSS_Module.h"
#include "Vandra_Logger.h"

namespace Vandra_Module {

namespace {

// The last field starts at 45 and is 6 wide, so a line of at least 51 characters holds every field
// and no substr in Decode_Anttype_File starts past its end.
constexpr std::size_t kLineWidth = 51;

// The leading decimal number of a fixed-width field; 0 when it has none.
double Field(const std::string& line, std::size_t from, std::size_t width) {
  // atof skips leading blanks and stops at the first character that is no part of a number.
  return std::atof(line.substr(from, width).c_str());
}

// The defaults of 0 are finite, so callers with one or three values test just those.
bool Finite(double a, double b = 0, double c = 0, double d = 0) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

}  // namespace

GNSS_Antenna::GNSS_Antenna(GNSS_Module* owner) : Vandra::Module("Antenna", 0), module(owner) {}

void GNSS_Antenna::Init() {
  // Must come before Load: LoadJson and SendAntennaCommands look the name up, and with an empty
  // table every model but the empty name would count as unknown.
  Decode_Anttype_File();
  Load();
  Change();
}

void GNSS_Antenna::Change() {
  Save();
  SendGNSSCommand();
}

// The result points into AntennaTypeList, so it is invalid once Decode_Anttype_File refills the
// list.
const AntennaType* GNSS_Antenna::Find(const std::string& name) const {
  for (const AntennaType& t : AntennaTypeList)
    if (t.Name == name) return &t;
  return nullptr;
}

bool GNSS_Antenna::SetAntennaType(AntennaType type) {
  if (!Known(type.Name)) {
    VLOG_WARNING("Antenna model \"%s\" is not in the antenna table: refused",
                 Vandra::Utilities_String::ToReadableString(type.Name).c_str());
    return false;
  }
  if (!Finite(type.Bottom_Height_h0, type.Circle_Length, type.Bottom_Height_h1)) {
    VLOG_WARNING("Antenna model \"%s\": dimensions %f %f %f refused", type.Name.c_str(), type.Bottom_Height_h0,
                 type.Circle_Length, type.Bottom_Height_h1);
    return false;
  }
  // Assigned only after both checks, so a refused model leaves the mounted one as it was.
  CurrentAntennaType = std::move(type);
  Change();
  return true;
}

bool GNSS_Antenna::SetAntennaType(std::string name, double h0, double L, double h1) {
  AntennaType type;
  type.Name = std::move(name);
  type.Bottom_Height_h0 = h0;
  type.Circle_Length = L;
  type.Bottom_Height_h1 = h1;
  return SetAntennaType(std::move(type));
}

bool GNSS_Antenna::Set_Real_Height(double h) {
  const AntennaType& t = CurrentAntennaType;
  if (!Finite(h)) {
    VLOG_WARNING("Set_Real_Height(%f) refused", h);
    return false;
  }
  Real_Height = h;
  // h - h0 is d. With h0 = 0.1, L = 0.3, h1 = 0.05 and h = 0.5, d is 0.4, the slant height 0.5 and
  // the height above ground 0.35.
  Tilt_Height = std::sqrt((h - t.Bottom_Height_h0) * (h - t.Bottom_Height_h0) + t.Circle_Length * t.Circle_Length);
  Above_Ground_Height = h - t.Bottom_Height_h0 - t.Bottom_Height_h1;
  Change();
  return true;
}

bool GNSS_Antenna::Set_Tilt_Height(double slant) {
  const AntennaType& t = CurrentAntennaType;
  // Shorter than the radius there is no vertical distance; the root of a
  // negative number would reach the board and the settings file as "nan".
  if (!Finite(slant) || slant < t.Circle_Length) {
    VLOG_WARNING("Set_Tilt_Height(%f) refused: shorter than the antenna's radius %f", slant, t.Circle_Length);
    return false;
  }
  // A slant equal to the radius is accepted and gives d = 0.
  const double d = std::sqrt(slant * slant - t.Circle_Length * t.Circle_Length);
  Real_Height = d + t.Bottom_Height_h0;
  Tilt_Height = slant;
  Above_Ground_Height = d - t.Bottom_Height_h1;
  Change();
  return true;
}

bool GNSS_Antenna::Set_Above_Ground_Height(double a) {
  const AntennaType& t = CurrentAntennaType;
  if (!Finite(a)) {
    VLOG_WARNING("Set_Above_Ground_Height(%f) refused", a);
    return false;
  }
  Above_Ground_Height = a;
  // h1 + a is d, the reverse of the subtraction in the other two setters.
  Tilt_Height = std::sqrt((t.Bottom_Height_h1 + a) * (t.Bottom_Height_h1 + a) + t.Circle_Length * t.Circle_Length);
  Real_Height = t.Bottom_Height_h0 + a + t.Bottom_Height_h1;
  Change();
  return true;
}

void GNSS_Antenna::SendGNSSCommand() {
  SendAntennaCommands();
  module->station.AntennaChanged();
}

void GNSS_Antenna::SendAntennaCommands() {
  // Comes before the sends, so that it concerns older commands only; it also runs when the model
  // is unknown and no new model command follows.
  module->Supersede({"baseantennamodel ", "set antennaheight "});
  const std::string& name = CurrentAntennaType.Name;
  if (Known(name)) {
    // A copy, because the stored name must keep its blanks to match the table: "ABC", 13 blanks
    // and "NONE" goes out as "ABC*************NONE".
    std::string board = name;
    Vandra::Utilities_String::Replace(board, " ", "*");
    module->SendCommand("baseantennamodel %s 20160201 %d 0", board.c_str(), 0);
  } else {
    // Kept in the settings as found, but never put into a board command.
    VLOG_WARNING("Antenna model \"%s\" is not in the antenna table: not sent to the board",
                 Vandra::Utilities_String::ToReadableString(name).c_str());
  }
  // Sent even when the model was not, rounded to a tenth of a millimetre.
  module->SendCommand("set antennaheight %.4f", Real_Height);
}

void GNSS_Antenna::Print() {
  VLOG_200("", "天线配置：");
  VLOG_200("", "Name: %s", Vandra::Utilities_String::EscapeControlBytes(CurrentAntennaType.Name).c_str());
  VLOG_200("", "Bottom_Height_h0: %f", CurrentAntennaType.Bottom_Height_h0);
  VLOG_200("", "Circle_Length: %f", CurrentAntennaType.Circle_Length);
  VLOG_200("", "Bottom_Height_h1: %f", CurrentAntennaType.Bottom_Height_h1);
  VLOG_200("", "---");
  VLOG_200("", "Real_Height: %f", Real_Height);
  VLOG_200("", "Tilt_Height: %f", Tilt_Height);
  VLOG_200("", "Above_Ground_Height: %f", Above_Ground_Height);
  VLOG_200("", "---");
}

void GNSS_Antenna::Decode_Anttype_File() {
  // Lets a second call rebuild the list instead of doubling it.
  AntennaTypeList.clear();
  for (const std::string& line : Vandra::Utilities_String::split(Antenna_File, "\n")) {
    if (line.size() < kLineWidth) continue;  // the empty first and last pieces
    AntennaType t;
    // Trailing blanks stay in the name, so Find matches only the padded 20-character form.
    t.Name = line.substr(0, 20);
    t.Bottom_Height_h0 = Field(line, 31, 6);
    t.Circle_Length = Field(line, 38, 6);
    t.Bottom_Height_h1 = Field(line, 45, 6);
    AntennaTypeList.push_back(std::move(t));
  }
  VLOG_200("", "AntennaTypeList.size() == %d", static_cast<int>(AntennaTypeList.size()));
}

void GNSS_Antenna::SaveJson(Vandra::JSON& section) {
  section["Name"] = CurrentAntennaType.Name;
  section["Bottom_Height_h0"] = CurrentAntennaType.Bottom_Height_h0;
  section["Circle_Length"] = CurrentAntennaType.Circle_Length;
  section["Bottom_Height_h1"] = CurrentAntennaType.Bottom_Height_h1;
  section["Real_Height"] = Real_Height;
  section["Tilt_Height"] = Tilt_Height;
  section["Above_Ground_Height"] = Above_Ground_Height;
  section["SN"] = SN;
}

// The heights are taken as saved, not derived again from the dimensions. An unknown model is kept
// with a warning, and Init's Change then writes it back.
void GNSS_Antenna::LoadJson(Vandra::JSON& section) {
  CurrentAntennaType.Name = section["Name"].Def(std::string());
  CurrentAntennaType.Bottom_Height_h0 = section["Bottom_Height_h0"].Def(0.0);
  CurrentAntennaType.Circle_Length = section["Circle_Length"].Def(0.0);
  CurrentAntennaType.Bottom_Height_h1 = section["Bottom_Height_h1"].Def(0.0);
  Real_Height = section["Real_Height"].Def(0.0);
  Tilt_Height = section["Tilt_Height"].Def(0.0);
  Above_Ground_Height = section["Above_Ground_Height"].Def(0.0);
  SN = section["SN"].Def(std::string("123456"));
  if (!Known(CurrentAntennaType.Name))
    VLOG_WARNING("Antenna model \"%s\" of the settings is not in the antenna table",
                 Vandra::Utilities_String::ToReadableString(CurrentAntennaType.Name).c_str());
}

}  // namespace Vandra_Module
