#pragma once
// The station's antenna: which model is mounted (from the built-in table of
// antenna models and their dimensions), its height in three forms kept
// consistent with each other (vertical, slant and above ground) and its
// serial number, in the section "Antenna" of the configuration file. The
// board is told the model and the vertical height, and a base station's
// fixed position includes that height (the station settings send it again
// after every antenna change).
//
// With d the vertical distance from the ground mark to the point the slant
// height is measured at, h0 = Bottom_Height_h0, L = Circle_Length and
// h1 = Bottom_Height_h1:
//   Real_Height = d + h0, Tilt_Height = sqrt(d² + L²),
//   Above_Ground_Height = d - h1.
//
// The module's member `antenna`; built with a pointer back to it. Only a
// model of the table (or none, the empty name) is sent to the board: the
// name stands inside a board command. Setters return false and change
// nothing for a model the table lacks or a value that is not a number.
// Event-loop thread; nothing is locked.

#include <string>
#include <vector>

#include "Vandra_Module_Config.h"

namespace Vandra_Module {

class GNSS_Module;

// One antenna model: its code (a 16-character model field and a
// 4-character radome field, blank-padded, in the table) and dimensions in
// metres.
class AntennaType {
 public:
  std::string Name;
  double Bottom_Height_h0 = 0;
  double Circle_Length = 0;
  double Bottom_Height_h1 = 0;
};

// The built-in antenna table: lines of 51 characters separated by LF, with
// an empty first and last line: model (0-15), radome (16-19), blanks,
// "SLBCR:" (25-30), h0 (31-36), ";", L (38-43), ";", h1 (45-50).
extern const char Antenna_File[];

class GNSS_Antenna : public Vandra::Module_Config {
 public:
  explicit GNSS_Antenna(GNSS_Module* module);

  // Reads the table, loads the section, then Change.
  void Init();
  // Saves the section, then SendGNSSCommand.
  void Change();

  // Makes a model of the table the mounted one (dimensions as given), then
  // Change. The heights are not recomputed: set one afterwards.
  bool SetAntennaType(AntennaType type);
  bool SetAntennaType(std::string name, double h0, double L, double h1);
  // Sets one height, derives the other two from the mounted model's
  // dimensions, then Change. A slant height shorter than Circle_Length has
  // no vertical distance and is refused.
  bool Set_Real_Height(double h);
  bool Set_Tilt_Height(double t);
  bool Set_Above_Ground_Height(double a);

  // Queues the antenna's commands, then tells the station settings, which
  // send a base's fixed position again with the new height.
  void SendGNSSCommand();
  // Queues the model (blanks as '*') and the vertical height for the
  // board, in place of any of them still waiting.
  void SendAntennaCommands();
  // Logs the settings, one line each.
  void Print();
  // Fills AntennaTypeList from Antenna_File.
  void Decode_Anttype_File();
  // The table's model of exactly this name, or null.
  const AntennaType* Find(const std::string& name) const;

  void SaveJson(Vandra::JSON& section) override;
  void LoadJson(Vandra::JSON& section) override;

  GNSS_Module* module;
  std::vector<AntennaType> AntennaTypeList;
  AntennaType CurrentAntennaType;
  double Real_Height = 0;
  double Tilt_Height = 0;
  double Above_Ground_Height = 0;
  std::string SN;

 private:
  // True for the empty name and for a model of the table.
  bool Known(const std::string& name) const { return name.empty() || Find(name) != nullptr; }
};

}  // namespace Vandra_Module
