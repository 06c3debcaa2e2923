// A stand-in station process for the webshm tests. It is built on the
// station's own segment code and accessors (never on webshm: the two export
// functions of the same names) and does what stationd does at start-up:
// creates or reuses the three pairs and sets every semaphore to 1. Then it
// prints "ready" and serves one command per line on standard input,
// answering one line each:
//
//   set <field> <hex>   stores the bytes into the named field through the
//                       station's setter of that field; answers "ok"
//   get <field>         answers the field's bytes in hex, read through the
//                       station's reader of that field
//
// A field the station has no setter (or reader) for is written (or read)
// directly through the layout header, as the station code that owns it
// does. Fields are named as the layout header names them, with c. for the
// configuration record, m. for the monitor record and n. for the NMEA
// record ("c.EthUsr[1]", "m.StationState"); "c", "m" and "n" alone are the
// whole records. An unknown field or a bad line answers "error ...". End of
// input ends the process with status 0.

#include "sharememory.h"
#include "shm_accessors.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Getter = std::function<void(unsigned char* out)>;
using Setter = std::function<void(const unsigned char* in)>;

// One entry of the table that Serve works from. The address points into a shared record, so an
// entry is usable only while that segment is attached. A getter must write no more than size
// bytes, and a setter may count on receiving exactly size bytes.
struct Field {
  const char* name;
  void* address;
  std::size_t size;
  Getter get;  // empty: read the bytes directly
  Setter set;  // empty: write the bytes directly
};

// A block accessor, its buffer taken as the accessor's own type.
template <typename P>
Getter Reads(int (*read)(P*)) {
  // P is deduced from the accessor, so the cast always matches its parameter type. The buffer has
  // to be large enough for what the accessor writes, and the accessor's int result is dropped.
  return [read](unsigned char* out) { read(reinterpret_cast<P*>(out)); };
}
// Counterpart of Reads for writing. The setter's int result is ignored here as well, so the answer
// "ok" means that the call was made, not that it reported success.
template <typename P>
Setter Sets(int (*set)(const P*)) {
  // The bytes are viewed as a P without a copy, which relies on Serve having compared their number
  // with the field size beforehand.
  return [set](const unsigned char* in) { set(reinterpret_cast<const P*>(in)); };
}
template <typename P, typename I>
Getter ReadsAt(int (*read)(P*, I), I index) {
  // The index is captured by value, in the accessor's own counting, which can differ from the
  // array index in the field name.
  return [read, index](unsigned char* out) { read(reinterpret_cast<P*>(out), index); };
}
template <typename P, typename I>
Setter SetsAt(int (*set)(const P*, I), I index) {
  // Function pointer and index are both copied into the closure, so the setter stays valid after
  // this call returns.
  return [set, index](const unsigned char* in) { set(reinterpret_cast<const P*>(in), index); };
}

// A scalar accessor of a field of type T.
template <typename T, typename R>
Getter ReadsValue(R (*read)()) {
  // T is the type of the field and R whatever the accessor returns. The conversion to T comes
  // first, so that exactly the field's width is copied out, even if R is wider.
  return [read](unsigned char* out) {
    const T value = static_cast<T>(read());
    std::memcpy(out, &value, sizeof value);
  };
}
template <typename T, typename A>
Setter SetsValue(int (*set)(A)) {
  // The value is assembled with memcpy because the input is a plain byte buffer; it is then
  // converted to the parameter type of the setter. Bytes are in memory order: on a little-endian
  // machine the int32_t 80 arrives as 50 00 00 00.
  return [set](const unsigned char* in) {
    T value;
    std::memcpy(&value, in, sizeof value);
    set(static_cast<A>(value));
  };
}
// There is no writing counterpart, because the indexed scalar setters disagree on argument order:
// the record state setter takes the index first, the NTRIP server state setter takes it last.
// Their table entries use small lambdas instead.
template <typename T, typename R, typename I>
Getter ReadsValueAt(R (*read)(I), I index) {
  return [read, index](unsigned char* out) {
    const T value = static_cast<T>(read(index));
    std::memcpy(out, &value, sizeof value);
  };
}

// The text of the expression becomes the field name, so name, address and size cannot drift apart.
// The variable arguments carry the getter and the setter, in that order, including the comma
// between them; {} gives an empty function and so selects direct access.
#define STANDIN_FIELD(expr, ...) Field{#expr, &(expr), sizeof(expr), __VA_ARGS__}

// The eth0 DNS servers have no reader of their own: they come with the
// gathered eth0 settings.
Getter ReadsDnsServer(int which) {
  // 1 selects the first server and any other number the second. Only reading goes this way; the
  // table gives both fields an empty setter, so they are written directly.
  return [which](unsigned char* out) {
    // Zeroed first, so that anything the gathering call leaves untouched is answered as zeros and
    // not as stack contents.
    LocalNetConfig net{};
    FirmwareReadCorsLocalNetConfig(&net);
    // The size of the first server field is used for both, so the two must stay equally long, and
    // no longer than the field in the configuration record that sizes the buffer.
    std::memcpy(out, which == 1 ? net.DnsServer1 : net.DnsServer2, sizeof net.DnsServer1);
  };
}

// EthLinkState is set and cleared bit by bit, one bit per TCP/UDP user.
void SetLinkBits(const unsigned char* in) {
  // The calls below only add bits, so the old ones have to go first. Without the reset, storing
  // 0x01 over 0x04 would leave 0x05.
  FirmwareResetAllCorsEthLinkState();
  // Users count from 1 while bits count from 0: the byte 0x05 has bits 0 and 2 set and leads to
  // calls for users 1 and 3.
  for (unsigned bit = 0; bit < 8; ++bit)
    if ((in[0] >> bit) & 1u) FirmwareSetCorsEthLinkState(static_cast<unsigned char>(bit + 1));
}

// Builds the whole table in one go. The three shared pointers are dereferenced here and the
// resulting addresses kept, so the segments must exist before the call and remain attached as long
// as the table is used.
std::vector<Field> Fields() {
  // The short names are part of the command protocol, since the macro turns them into the field
  // names. Renaming one of these references changes what a client has to send.
  CorsConfigPara& c = *shared_config;
  CorsMonitorPara& m = *shared_monitor;
  NmeaInfo& n = *shared_nmea;
  using u8 = uint8_t;
  // The index in a name is that of the array, the index passed on is the accessor's: c.EthUsr[2]
  // goes with 3, but c.NtripServerUsr[3] goes with 3 as well, because uploads count from 0. A new
  // entry must follow the counting of its own accessor, or get and set reach a neighbouring
  // element.
  return {
      STANDIN_FIELD(c, Reads(FirmwareReadCorsConfigPara), Sets(WebSetConfig)),
      STANDIN_FIELD(m, Reads(FirmwareReadCorsMonitorPara), Sets(WebSetMonitor)),
      STANDIN_FIELD(n, Reads(FirmwareReadNmeaInfoShareMemory), Sets(WebSetNmea)),
      // configuration record
      STANDIN_FIELD(c.SerialNum, Reads(FirmwareReadCorsSerialNum), {}),
      STANDIN_FIELD(c.HWVersion, Reads(FirmwareReadCorsHWVersion), {}),
      STANDIN_FIELD(c.SWVersion, Reads(FirmwareReadCorsSWVersion), {}),
      STANDIN_FIELD(c.SWDate, Reads(FirmwareReadCorsSWDate), {}),
      STANDIN_FIELD(c.MACAddr, Reads(FirmwareReadCorsMACAddr), {}),
      STANDIN_FIELD(c.IPAddr, Reads(FirmwareReadCorsIPAddr), Sets(FirmwareSetCorsIPAddr)),
      STANDIN_FIELD(c.SubNetMask, Reads(FirmwareReadCorsSubNetMask), Sets(FirmwareSetCorsSubNetMask)),
      STANDIN_FIELD(c.GateWay, Reads(FirmwareReadCorsGateWay), Sets(FirmwareSetCorsGateWay)),
      STANDIN_FIELD(c.DnsServer1, ReadsDnsServer(1), {}),
      STANDIN_FIELD(c.DnsServer2, ReadsDnsServer(2), {}),
      STANDIN_FIELD(c.DeviceName, Reads(FirmwareReadCorsDeviceName), {}),
      STANDIN_FIELD(c.LocalNet6, Reads(FirmwareReadCorsLocalNet6Config), Sets(FirmwareSetCorsLocalNet6Config)),
      STANDIN_FIELD(c.AutoGetIP, ReadsValue<u8>(FirmwareReadCorsIsAutoGetIP), SetsValue<u8>(FirmwareSetCorsAutoGetIP)),
      STANDIN_FIELD(c.AutoGetIPV6, ReadsValue<u8>(FirmwareReadCorsIsAutoGetIPV6), {}),
      STANDIN_FIELD(c.StationMode, ReadsValue<int32_t>(FirmwareReadCorsStationMode),
                    SetsValue<int32_t>(FirmwareSetCorsStationMode)),
      STANDIN_FIELD(c.StationID, Reads(FirmwareReadCorsStationID), Sets(FirmwareSetCorsStationID)),
      STANDIN_FIELD(c.WorkMode, ReadsValue<int32_t>(FirmwareReadCorsWorkMode), SetsValue<int32_t>(FirmwareSetCorsWorkMode)),
      STANDIN_FIELD(c.StationPosition, Reads(FirmwareReadCorsStationCoordinates), Sets(FirmwareSetCorsStationPosition)),
      STANDIN_FIELD(c.PPSEnable, ReadsValue<u8>(FirmwareReadCorsPPSConfig), SetsValue<u8>(FirmwareSetCorsPPSConfig)),
      STANDIN_FIELD(c.EventEnable, ReadsValue<u8>(FirmwareReadCorsEventConfig), SetsValue<u8>(FirmwareSetCorsEventConfig)),
      STANDIN_FIELD(c.ExtClkEnable, ReadsValue<u8>(FirmwareReadCorsExtClkConfig), SetsValue<u8>(FirmwareSetCorsExtClkConfig)),
      STANDIN_FIELD(c.PDOPLimit, {}, {}),
      STANDIN_FIELD(c.MaskAngle, ReadsValue<int32_t>(FirmwareReadCorsMaskAngle), SetsValue<int32_t>(FirmwareSetCorsMaskAngle)),
      STANDIN_FIELD(c.MoothFunFlag, ReadsValue<u8>(FirmwareReadCorsMoothFunFlag), SetsValue<u8>(FirmwareSetCorsMoothFunFlag)),
      STANDIN_FIELD(c.SateFreqTrack, {}, {}),
      STANDIN_FIELD(c.EthUsr[0], ReadsAt(FirmwareReadCorsEthUsr, 1), SetsAt(FirmwareSetCorsEthUsr, 1)),
      STANDIN_FIELD(c.EthUsr[2], ReadsAt(FirmwareReadCorsEthUsr, 3), SetsAt(FirmwareSetCorsEthUsr, 3)),
      STANDIN_FIELD(c.EthUsr[4], ReadsAt(FirmwareReadCorsEthUsr, 5), SetsAt(FirmwareSetCorsEthUsr, 5)),
      // The station counts NTRIP uploads from 0.
      STANDIN_FIELD(c.NtripServerUsr[0], ReadsAt(FirmwareReadCorsNtripServerUsr, 0), SetsAt(FirmwareSetCorsNtripServerUsr, 0)),
      STANDIN_FIELD(c.NtripServerUsr[3], ReadsAt(FirmwareReadCorsNtripServerUsr, 3), SetsAt(FirmwareSetCorsNtripServerUsr, 3)),
      STANDIN_FIELD(c.NtripServerUsr[4], ReadsAt(FirmwareReadCorsNtripServerUsr, 4), SetsAt(FirmwareSetCorsNtripServerUsr, 4)),
      STANDIN_FIELD(c.NtripClientUsr, Reads(FirmwareReadCorsNtripClientUsr), Sets(FirmwareSetCorsNtripClientUsr)),
      STANDIN_FIELD(c.NtripCasterUsr[0], ReadsAt(FirmwareReadCorsNtripCasterUsr, 1), SetsAt(FirmwareSetCorsNtripCasterUsr, 1)),
      STANDIN_FIELD(c.NtripCasterUsr[1], ReadsAt(FirmwareReadCorsNtripCasterUsr, 2), SetsAt(FirmwareSetCorsNtripCasterUsr, 2)),
      STANDIN_FIELD(c.HttpPort, ReadsValue<int32_t>(FirmwareReadCorsHttpPort), SetsValue<int32_t>(FirmwareSetCorsHttpPort)),
      STANDIN_FIELD(c.FtpPort, ReadsValue<int32_t>(FirmwareReadCorsFtpPort), SetsValue<int32_t>(FirmwareSetCorsFtpPort)),
      STANDIN_FIELD(c.COM[0], ReadsAt(FirmwareReadCorsCOM, 1), SetsAt(FirmwareSetCorsCOM, 1)),
      STANDIN_FIELD(c.COM[1], ReadsAt(FirmwareReadCorsCOM, 2), SetsAt(FirmwareSetCorsCOM, 2)),
      STANDIN_FIELD(c.Antenna, Reads(FirmwareReadCorsAntennaConfig), Sets(FirmwareSetCorsAntennaConfig)),
      STANDIN_FIELD(c.PPPDial, Reads(FirmwareReadCorsPPPDialConfig), Sets(FirmwareSetCorsPPPDialConfig)),
      STANDIN_FIELD(c.UserLogGroup, ReadsValue<int32_t>(FirmwareReadCorsLogGroup), SetsValue<int32_t>(FirmwareSetCorsLogGroup)),
      STANDIN_FIELD(c.Mail, Reads(FirmwareReadCorsMailServiceConfig), {}),
      STANDIN_FIELD(c.Wifi, Reads(FirmwareReadCorsWifiCfg), Sets(FirmwareSetCorsWifiCfg)),
      STANDIN_FIELD(c.satCtrlEnable, ReadsValue<u8>(FirmwareReadCorsSatSysCtrlEnable),
                    SetsValue<u8>(FirmwareSetCorsSatSysCtrlEnable)),
      STANDIN_FIELD(c.SbasType, ReadsValue<u8>(FirmwareReadCorsSbasType), SetsValue<u8>(FirmwareSetCorsSbasType)),
      // monitor record
      STANDIN_FIELD(m.JavaStartState, ReadsValue<int32_t>(FirmwareReadCorsJavaStartState), {}),
      STANDIN_FIELD(m.Temperature, ReadsValue<int32_t>(FirmwareReadCorsTemperature),
                    SetsValue<int32_t>(FirmwareSetCorsTemperature)),
      STANDIN_FIELD(m.BatteryVoltage, ReadsValue<float>(FirmwareReadCorsBatteryVoltage),
                    SetsValue<float>(FirmwareSetCorsBatteryVoltage)),
      STANDIN_FIELD(m.BatteryPower, ReadsValue<int32_t>(FirmwareReadCorsBatteryPower),
                    SetsValue<int32_t>(FirmwareSetCorsBatteryPower)),
      STANDIN_FIELD(m.PowerSupply, ReadsValue<int32_t>(FirmwareReadCorsPowerSupply),
                    SetsValue<int32_t>(FirmwareSetCorsPowerSupply)),
      STANDIN_FIELD(m.IntAllSpace, ReadsValue<float>(FirmwareReadCorsIntAllSpace), SetsValue<float>(FirmwareSetCorsIntAllSpace)),
      STANDIN_FIELD(m.IntFreeSpace, ReadsValue<float>(FirmwareReadCorsIntFreeSpace),
                    SetsValue<float>(FirmwareSetCorsIntFreeSpace)),
      STANDIN_FIELD(m.ExtAllSpace, ReadsValue<float>(FirmwareReadCorsExtAllSpace), SetsValue<float>(FirmwareSetCorsExtAllSpace)),
      STANDIN_FIELD(m.ExtFreeSpace, ReadsValue<float>(FirmwareReadCorsExtFreeSpace),
                    SetsValue<float>(FirmwareSetCorsExtFreeSpace)),
      STANDIN_FIELD(m.ConfigIsSave, ReadsValue<u8>(FirmwareReadCorsConfigIsSave), SetsValue<u8>(FirmwareSetCorsConfigSave)),
      STANDIN_FIELD(m.WebReadMark, {}, {}),
      STANDIN_FIELD(m.WebClearMark, {}, {}),
      STANDIN_FIELD(m.EthLinkState, ReadsValue<u8>(FirmwareReadCorsEthLinkState), SetLinkBits),
      STANDIN_FIELD(m.CleanEphState, ReadsValue<u8>(FirmwareReadCorsCleanEphState),
                    SetsValue<u8>(FirmwareSetCorsCleanEphState)),
      STANDIN_FIELD(m.ResumeState, ReadsValue<u8>(FirmwareReadCorsResumeState), SetsValue<u8>(FirmwareSetCorsResumeState)),
      STANDIN_FIELD(m.Restart, ReadsValue<u8>(FirmwareReadCorsRestartConfig), {}),
      STANDIN_FIELD(m.Shutdown, ReadsValue<u8>(FirmwareReadCorsShutdownConfig),
                    SetsValue<u8>(FirmwareSetCorsShutdownConfig)),
      STANDIN_FIELD(m.StartRecFlag[0], ReadsValueAt<u8>(FirmwareReadCorsRecUsrStartRecFlag, u8{1}), {}),
      STANDIN_FIELD(m.StartRecFlag[4], ReadsValueAt<u8>(FirmwareReadCorsRecUsrStartRecFlag, u8{5}), {}),
      STANDIN_FIELD(m.RecStateFlag[0], ReadsValueAt<u8>(FirmwareReadCorsRecUsrRecStateFlag, u8{1}),
                    [](const unsigned char* in) { FirmwareSetCorsRecUsrRecStateFlag(1, in[0]); }),
      STANDIN_FIELD(m.RecStateFlag[4], ReadsValueAt<u8>(FirmwareReadCorsRecUsrRecStateFlag, u8{5}),
                    [](const unsigned char* in) { FirmwareSetCorsRecUsrRecStateFlag(5, in[0]); }),
      STANDIN_FIELD(m.USBMassState, ReadsValue<u8>(FirmwareReadCorsUSBMassState), SetsValue<u8>(FirmwareSetCorsUSBMassState)),
      STANDIN_FIELD(m.FormatIntState, ReadsValue<u8>(FirmwareReadCorsFormatIntState),
                    SetsValue<u8>(FirmwareSetCorsFormatIntState)),
      STANDIN_FIELD(m.FormatExtState, ReadsValue<u8>(FirmwareReadCorsFormatExtState),
                    SetsValue<u8>(FirmwareSetCorsFormatExtState)),
      STANDIN_FIELD(m.GetCurPositionState, ReadsValue<u8>(FirmwareReadCorsGetCurPositionConfig),
                    SetsValue<u8>(FirmwareSetCorsGetCurPositionConfig)),
      STANDIN_FIELD(m.StationIDState, {}, {}),
      STANDIN_FIELD(m.CurPosition, Reads(FirmwareReadCorsCurPosition), Sets(FirmwareSetCorsCurPosition)),
      STANDIN_FIELD(m.StationState, ReadsValue<u8>(FirmwareReadCorsStationState), SetsValue<u8>(FirmwareSetCorsStationState)),
      STANDIN_FIELD(m.NtripClientState, ReadsValue<u8>(FirmwareReadNtripClientState), SetsValue<u8>(FirmwareSetNtripClientState)),
      STANDIN_FIELD(m.GetNtripSourceTable, ReadsValue<u8>(FirmwareReadNtripGetSourceTableFlag),
                    SetsValue<u8>(FirmwareSetNtripGetSourceTableFlag)),
      // The station counts NTRIP upload states from 0.
      STANDIN_FIELD(m.NtripServerState[0], ReadsValueAt<u8>(FirmwareReadNtripServerState, 0),
                    [](const unsigned char* in) { FirmwareSetNtripServerState(in[0], 0); }),
      STANDIN_FIELD(m.NtripServerState[3], ReadsValueAt<u8>(FirmwareReadNtripServerState, 3),
                    [](const unsigned char* in) { FirmwareSetNtripServerState(in[0], 3); }),
      STANDIN_FIELD(m.NtripServerState[4], ReadsValueAt<u8>(FirmwareReadNtripServerState, 4),
                    [](const unsigned char* in) { FirmwareSetNtripServerState(in[0], 4); }),
      STANDIN_FIELD(m.NtripCasterState[0], {}, {}),
      STANDIN_FIELD(m.NtripCasterState[1], {}, {}),
      STANDIN_FIELD(m.UpdateFirmware, ReadsValue<u8>(FirmwareReadCorsUpdateState), SetsValue<u8>(FirmwareSetCorsUpdateFirmware)),
      STANDIN_FIELD(m.UpdatePanel, ReadsValue<u8>(FirmwareReadCorsUpdatePanelState), SetsValue<u8>(FirmwareSetCorsUpdatePanel)),
      STANDIN_FIELD(m.UpdateOEM, ReadsValue<u8>(FirmwareReadCorsUpdateOEMState), SetsValue<u8>(FirmwareSetCorsUpdateOEM)),
      STANDIN_FIELD(m.QBoardVersion, Reads(FirmwareReadCorsQBoardVersion), Sets(FirmwareSetCorsQBoardVersion)),
      STANDIN_FIELD(m.CBUProgress, ReadsValue<u8>(FirmwareReadCorsCBUProgress), SetsValue<u8>(FirmwareSetCorsCBUProgress)),
      STANDIN_FIELD(m.RunTime, ReadsValue<int32_t>(FirmwareReadCorsRunTime), SetsValue<int32_t>(FirmwareSetCorsRunTime)),
      STANDIN_FIELD(m.EC20Status, Reads(FirmwareReadCorsEC20Status), Sets(FirmwareSetCorsEC20Status)),
      // NMEA record
      STANDIN_FIELD(n.Gga, Reads(FirmwareReadNmeaGga), Sets(FirmwareSetNmeaGga)),
      STANDIN_FIELD(n.Zda, Reads(FirmwareReadNmeaZdaMsg), Sets(FirmwareSetNmeaZda)),
      STANDIN_FIELD(n.M925, Reads(FirmwareReadM925MessageParameter), Sets(FirmwareSetM925MessageParameter)),
      STANDIN_FIELD(n.PSRDOP, Reads(FirmwareReadPSRDOPParameter), Sets(FirmwareSetPSRDOPParameter)),
      STANDIN_FIELD(n.Speed, {}, Sets(FirmwareSetSpeedParameter)),
      STANDIN_FIELD(n.ObsData, Reads(FirmwareReadObsDataParameter), Sets(FirmwareSetObsDataParameter)),
  };
}

// Names must match in full and in case, brackets included, so only elements listed in the table
// can be reached. The pointer refers into the vector and holds only while the vector is unchanged.
const Field* Find(const std::vector<Field>& fields, const std::string& name) {
  for (const Field& f : fields)
    if (name == f.name) return &f;
  // Also the result for an empty name, as when a command has no second word.
  return nullptr;
}

// Writes two lower-case digits per byte, lowest address first and without separators, which is the
// same form that Unhex takes.
std::string Hex(const void* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The bytes have to be unsigned: with a signed type, values from 0x80 up would shift to a
  // negative index into the digits.
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    // The high half comes first: 0x3c gives 3 and then 12, which is the digit c.
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Turns pairs of digits back into bytes. On failure the output may already hold the pairs before
// the bad one, so the caller has to discard it. An empty text succeeds with no bytes and is left
// to the caller's size check.
bool Unhex(const std::string& text, std::vector<unsigned char>& out) {
  // With an odd length the last digit would have no partner, so such a text is refused before any
  // byte is produced.
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    // The width of 2 keeps each conversion to one pair; without it the first call would swallow
    // the whole run of digits.
    if (std::sscanf(text.c_str() + i, "%2x", &value) != 1) return false;
    out.push_back(static_cast<unsigned char>(value));
  }
  return true;
}

std::string Serve(const std::vector<Field>& fields, const std::string& line) {
  const std::size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  // The check for npos is needed because npos + 1 wraps to 0, and substr would then return the
  // whole line, taking the verb for a field name.
  std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  // A get command usually has no second space; the name is then everything after the verb and the
  // data stays empty.
  const std::size_t second = rest.find(' ');
  const std::string name = rest.substr(0, second);
  const std::string data = second == std::string::npos ? "" : rest.substr(second + 1);
  const Field* field = Find(fields, name);
  // The field is checked before the verb, so an empty line or a misspelt command without a valid
  // field gets this answer and not the one about the command.
  if (field == nullptr) return "error unknown field " + name;
  if (verb == "get") {
    // The buffer has the size of the field and starts as zeros, so bytes that a getter does not
    // write are answered as 00.
    std::vector<unsigned char> bytes(field->size);
    if (field->get)
      field->get(bytes.data());
    else
      std::memcpy(bytes.data(), field->address, field->size);
    return Hex(bytes.data(), bytes.size());
  }
  if (verb == "set") {
    std::vector<unsigned char> bytes;
    // The length must match exactly, because the setters read a complete object from the buffer.
    // An int32_t field takes eight digits, no more and no fewer; a refused line leaves the field
    // as it was.
    if (!Unhex(data, bytes) || bytes.size() != field->size) return "error bad data for " + name;
    if (field->set)
      field->set(bytes.data());
    else
      std::memcpy(field->address, bytes.data(), bytes.size());
    return "ok";
  }
  return "error unknown command " + verb;
}

}  // namespace

int main() {
  // The three segments come first, since Fields takes addresses inside them.
  FirmwareCreatConfigShareMemory();
  FirmwareCreatMonitorShareMemory();
  FirmwareCreatNmeaInfoShareMemory();
  const std::vector<Field> fields = Fields();
  // Sent only when segments and table are complete, so whoever started the process can wait for
  // this line before using the segments. std::endl also flushes, without which the text could sit
  // in the buffer of a pipe while the other side waits.
  std::cout << "ready" << std::endl;
  // Each command is answered and flushed before the next line is read, so a client may send one
  // line and block until its answer arrives. Errors are answers like any other and do not end the
  // loop.
  std::string line;
  while (std::getline(std::cin, line)) std::cout << Serve(fields, line) << std::endl;
  // Reached when reading a line fails, normally at end of input. No call here removes the
  // segments.
  return 0;
}
