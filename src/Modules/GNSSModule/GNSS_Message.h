#pragma once
// The station's GNSS message model: the identity of a message kind
// (GNSS_Message_Type) and the base of every decoded message (GNSS_Message).
//
// A type is (suffix kind, upper-case name): filters, board log commands,
// handler tables, the settings file and the REST API all meet on it. The
// process-wide type table maps (protocol kind, id) to a name and suffix kind;
// GNSS_Message_Type::Init() fills it when the GNSS module initialises. The
// table and every message live on the event-loop thread; nothing is locked.
//
// Framers derive from GNSS_Message and are driven byte by byte by
// Vandra::V3::Message_Decoder; see that header for the contract.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "Vandra_JSON.h"
#include "Vandra_Message_Decoder.h"
#include "Vandra_TimePoint.h"

namespace Vandra_Module {

class GNSS_Message_Type {
 public:
  // Protocol kind; says what the id means.
  enum Type : int32_t {
    Unknown = 0,  // read back from text: kind and id not known
    NMEA = 1,     // id: the sentence name as text ("GPGGA")
    Novatel = 2,  // id: binary log number
    RTCM2 = 3,    // id: RTCM 2 message number
    RTCM3 = 4,    // id: RTCM 3 message number
    BINEX = 5,    // id: BINEX record id
    CMR = 6,      // id: CMR type byte
  };
  // Suffix kind: how the name is spelled in text (".A"/".B") and in board
  // commands ("A"/"B").
  enum ABType : int32_t {
    ABUnknown = 0,
    ABNone = 1,
    ABAscii = 2,
    ABBinary = 3,
  };

  using Key = std::pair<Type, Vandra::JSON>;
  using Entry = std::pair<std::string, ABType>;
  using Table = std::map<Key, Entry>;

  GNSS_Message_Type() = default;
  // Named by the table. A pair the table does not know gets an empty name
  // and ABUnknown (the table is not changed by a look-up).
  GNSS_Message_Type(Type kind, Vandra::JSON id);
  // Named directly; the name is stored upper-cased.
  GNSS_Message_Type(Type kind, Vandra::JSON id, std::string name, ABType ab);

  // The process-wide table, empty until Init(). Rows are changed through
  // IDMapAdd: the look-ups keep an index of it.
  static Table& IDmap();
  // Sets the entry of (kind, id), overwriting; the name is stored as given.
  static void IDMapAdd(Type kind, Vandra::JSON id, std::string name, ABType ab);
  // Enters this type under (type, id).
  void IDMapAdd() const;
  // Fills the table with every message kind the station knows. Entries made
  // before stay unless a row replaces them.
  static void Init();

  // Identity is (abType, name); `type` and `id` take no part.
  bool operator==(const GNSS_Message_Type& other) const { return abType == other.abType && name == other.name; }
  bool operator!=(const GNSS_Message_Type& other) const { return !(*this == other); }
  bool operator<(const GNSS_Message_Type& other) const {
    if (abType != other.abType) return abType < other.abType;
    return name < other.name;
  }

  // "RANGECMP.B", "GPGGA.A", "GPGGA": the text form in filters and the API.
  std::string toString() const;
  // "RANGECMPB", "GPGGA": the spelling in the board's log commands.
  std::string toLogString() const;
  // Reads a text form back: kind Unknown, null id.
  static GNSS_Message_Type Parse(std::string text);

  // A small number for (abType, name), the same for equal types within the
  // process, handed out on first use: lets a consumer index by type
  // instead of comparing names per frame. abType and name must not change
  // after the first call on an object (a copy carries the number along).
  int Kind() const {
    if (kind_ < 0) kind_ = Intern(abType, name);
    return kind_;
  }

  ABType abType = ABUnknown;
  std::string name;
  Type type = Unknown;
  Vandra::JSON id;

 private:
  static int Intern(ABType ab, const std::string& name);
  mutable int kind_ = -1;
};

// The framing results every GNSS message class returns from decode(). Their
// values are what the decoders, the logs and the receivers' tests have always
// seen, so they stay fixed.
using Vandra::V3::Decode_BadChecksum;
using Vandra::V3::Decode_BadFrame;
using Vandra::V3::Decode_Complete;
using Vandra::V3::Decode_More;
using Vandra::V3::Decode_NoStart;
static_assert(Decode_Complete == 1 && Decode_More == 2, "framing results keep their values");
static_assert(Decode_NoStart == -201 && Decode_BadFrame == -301 && Decode_BadChecksum == -302,
              "framing errors keep their values");

// Base of every decoded GNSS message: the frame bytes (`raw`), the kind,
// the time of validity (the epoch for frames that carry no time) and when
// the frame came.
class GNSS_Message : public Vandra::V3::Message {
 public:
  GNSS_Message() { Init(); }
  GNSS_Message(const GNSS_Message&) = default;
  GNSS_Message& operator=(const GNSS_Message&) = default;
  virtual ~GNSS_Message() = default;

  // One framing step; see Vandra::V3::Message_Decoder.
  int decode(unsigned char b) override = 0;
  // The satellite this message is about (an ephemeris), 0 for none: the
  // filters space such messages per satellite.
  virtual int Satellite() const { return 0; }

  GNSS_Message_Type messageType;
  Vandra::TimePoint time;
  // Monotonic seconds at which the frame came off its link (the receive
  // path stamps it); below 0 not known: a consumer's check takes the
  // moment it is asked.
  double arrival = -1;
  // Read from a backlog: in the first read after the station could not
  // read for a while (it was held, or the host gave it no time), where
  // only the order of the frames tells, not when each came.
  bool backlog = false;

 protected:
  void Init() {}
};

}  // namespace Vandra_Module

namespace std {
template <>
struct hash<Vandra_Module::GNSS_Message_Type> {
  size_t operator()(const Vandra_Module::GNSS_Message_Type& t) const {
    return (hash<int>()(static_cast<int>(t.abType)) << 1) ^ (hash<string>()(t.name) << 2);
  }
};
}  // namespace std
