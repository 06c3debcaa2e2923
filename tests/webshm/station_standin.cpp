// A stand-in station process for the webshm tests. It is built on the
// station's own segment code (never on webshm: the two export functions of
// the same names) and does what stationd does at start-up: creates or reuses
// the three pairs and sets every semaphore to 1. Then it prints "ready" and
// serves one command per line on standard input, answering one line each:
//
//   set <field> <hex>   stores the bytes into the named field, without a
//                       lock, as the station writes; answers "ok"
//   get <field>         answers the field's bytes in hex
//
// Fields are named as the layout header names them, with c. for the
// configuration record, m. for the monitor record and n. for the NMEA
// record ("c.EthUsr[1]", "m.StationState"); "c", "m" and "n" alone are the
// whole records. An unknown field or a bad line answers "error ...". End of
// input ends the process with status 0.

#include "sharememory.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Field {
  const char* name;
  void* address;
  std::size_t size;
};

#define STANDIN_FIELD(expr) Field{#expr, &(expr), sizeof(expr)}

std::vector<Field> Fields() {
  CorsConfigPara& c = *shared_config;
  CorsMonitorPara& m = *shared_monitor;
  NmeaInfo& n = *shared_nmea;
  return {
      STANDIN_FIELD(c), STANDIN_FIELD(m), STANDIN_FIELD(n),
      // configuration record
      STANDIN_FIELD(c.SerialNum), STANDIN_FIELD(c.HWVersion), STANDIN_FIELD(c.SWVersion),
      STANDIN_FIELD(c.SWDate), STANDIN_FIELD(c.MACAddr), STANDIN_FIELD(c.IPAddr),
      STANDIN_FIELD(c.SubNetMask), STANDIN_FIELD(c.GateWay), STANDIN_FIELD(c.DnsServer1),
      STANDIN_FIELD(c.DnsServer2), STANDIN_FIELD(c.DeviceName), STANDIN_FIELD(c.LocalNet6),
      STANDIN_FIELD(c.AutoGetIP), STANDIN_FIELD(c.AutoGetIPV6), STANDIN_FIELD(c.StationMode),
      STANDIN_FIELD(c.StationID), STANDIN_FIELD(c.WorkMode), STANDIN_FIELD(c.StationPosition),
      STANDIN_FIELD(c.PPSEnable), STANDIN_FIELD(c.EventEnable), STANDIN_FIELD(c.ExtClkEnable),
      STANDIN_FIELD(c.PDOPLimit), STANDIN_FIELD(c.MaskAngle), STANDIN_FIELD(c.MoothFunFlag),
      STANDIN_FIELD(c.SateFreqTrack), STANDIN_FIELD(c.RecUsr[0]), STANDIN_FIELD(c.RecUsr[4]),
      STANDIN_FIELD(c.EthUsr[0]), STANDIN_FIELD(c.EthUsr[2]), STANDIN_FIELD(c.EthUsr[4]),
      STANDIN_FIELD(c.NtripServerUsr[0]), STANDIN_FIELD(c.NtripServerUsr[3]),
      STANDIN_FIELD(c.NtripServerUsr[4]), STANDIN_FIELD(c.NtripClientUsr),
      STANDIN_FIELD(c.NtripCasterUsr[0]), STANDIN_FIELD(c.NtripCasterUsr[1]),
      STANDIN_FIELD(c.HttpPort), STANDIN_FIELD(c.FtpPort), STANDIN_FIELD(c.COM[0]),
      STANDIN_FIELD(c.COM[1]), STANDIN_FIELD(c.Antenna), STANDIN_FIELD(c.PPPDial),
      STANDIN_FIELD(c.UserLogGroup), STANDIN_FIELD(c.Mail), STANDIN_FIELD(c.Wifi),
      STANDIN_FIELD(c.satCtrlEnable), STANDIN_FIELD(c.SbasType),
      // monitor record
      STANDIN_FIELD(m.JavaStartState), STANDIN_FIELD(m.Temperature), STANDIN_FIELD(m.BatteryVoltage),
      STANDIN_FIELD(m.BatteryPower), STANDIN_FIELD(m.PowerSupply), STANDIN_FIELD(m.IntAllSpace),
      STANDIN_FIELD(m.IntFreeSpace), STANDIN_FIELD(m.ExtAllSpace), STANDIN_FIELD(m.ExtFreeSpace),
      STANDIN_FIELD(m.ConfigIsSave), STANDIN_FIELD(m.WebReadMark), STANDIN_FIELD(m.WebClearMark),
      STANDIN_FIELD(m.EthLinkState), STANDIN_FIELD(m.CleanEphState), STANDIN_FIELD(m.ResumeState),
      STANDIN_FIELD(m.Restart), STANDIN_FIELD(m.Shutdown), STANDIN_FIELD(m.StartRecFlag[0]),
      STANDIN_FIELD(m.StartRecFlag[4]), STANDIN_FIELD(m.RecStateFlag[0]), STANDIN_FIELD(m.RecStateFlag[4]),
      STANDIN_FIELD(m.USBMassState), STANDIN_FIELD(m.FormatIntState), STANDIN_FIELD(m.FormatExtState),
      STANDIN_FIELD(m.GetCurPositionState), STANDIN_FIELD(m.StationIDState), STANDIN_FIELD(m.CurPosition),
      STANDIN_FIELD(m.StationState), STANDIN_FIELD(m.NtripClientState), STANDIN_FIELD(m.GetNtripSourceTable),
      STANDIN_FIELD(m.SourceTable), STANDIN_FIELD(m.NtripServerState[0]), STANDIN_FIELD(m.NtripServerState[3]),
      STANDIN_FIELD(m.NtripServerState[4]), STANDIN_FIELD(m.NtripCasterState[0]),
      STANDIN_FIELD(m.NtripCasterState[1]), STANDIN_FIELD(m.UpdateFirmware), STANDIN_FIELD(m.UpdatePanel),
      STANDIN_FIELD(m.UpdateOEM), STANDIN_FIELD(m.QBoardVersion), STANDIN_FIELD(m.CBUProgress),
      STANDIN_FIELD(m.RunTime), STANDIN_FIELD(m.UsrAccount), STANDIN_FIELD(m.EC20Status),
      // NMEA record
      STANDIN_FIELD(n.Gga), STANDIN_FIELD(n.Zda), STANDIN_FIELD(n.M925), STANDIN_FIELD(n.PSRDOP),
      STANDIN_FIELD(n.Speed), STANDIN_FIELD(n.ObsData),
  };
}

const Field* Find(const std::vector<Field>& fields, const std::string& name) {
  for (const Field& f : fields)
    if (name == f.name) return &f;
  return nullptr;
}

std::string Hex(const void* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

bool Unhex(const std::string& text, std::vector<unsigned char>& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(text.c_str() + i, "%2x", &value) != 1) return false;
    out.push_back(static_cast<unsigned char>(value));
  }
  return true;
}

std::string Serve(const std::vector<Field>& fields, const std::string& line) {
  const std::size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  const std::size_t second = rest.find(' ');
  const std::string name = rest.substr(0, second);
  const std::string data = second == std::string::npos ? "" : rest.substr(second + 1);
  const Field* field = Find(fields, name);
  if (field == nullptr) return "error unknown field " + name;
  if (verb == "get") return Hex(field->address, field->size);
  if (verb == "set") {
    std::vector<unsigned char> bytes;
    if (!Unhex(data, bytes) || bytes.size() != field->size) return "error bad data for " + name;
    std::memcpy(field->address, bytes.data(), bytes.size());
    return "ok";
  }
  return "error unknown command " + verb;
}

}  // namespace

int main() {
  FirmwareCreatConfigShareMemory();
  FirmwareCreatMonitorShareMemory();
  FirmwareCreatNmeaInfoShareMemory();
  const std::vector<Field> fields = Fields();
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) std::cout << Serve(fields, line) << std::endl;
  return 0;
}
