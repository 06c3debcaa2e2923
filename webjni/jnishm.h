#pragma once
// jnishm: the bridge object of webjni, the library the Java web application
// loads. It holds the form table, local copies of the station's three shared
// records (configuration, monitor, NMEA) and a few side copies, and turns
// whole web forms (texts of '#'-separated values) into fields of those
// copies and back through the field codec.
//
// One global instance, `sv`, lives in the loaded library (webjni_entry.cpp);
// its constructor attaches the segments through webshm and its destructor
// detaches them. Every Java thread that calls a native method shares it.
//
// Threads: the form operations (Get, Get5, Gett, Gett5, Set, Sett) each hold
// one lock for their refresh, codec work and write-back, so two calls never
// work on the copies at once; nothing holds it between calls, so a request
// that waits for the station's answer (pausing between form operations)
// leaves the other callers free. The members below the form operations are
// the unlocked steps they are made of; only code that already runs inside a
// form operation (the codec rows) or a test may call them.
//
// Writing back: a form write stores only the fields its values went to, and
// only those bytes (bits, for bit fields) reach the shared records, under the
// configuration semaphore; whatever the station wrote meanwhile elsewhere
// stays. The NMEA record is never written.

#include "shm.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace webjni {

enum class Seg : uint8_t { Config, Monitor, Nmea };

// Bytes of a shared record that a form write stored; mask selects the bits
// of a one-byte range (0xff for whole bytes).
struct StoredRange {
  Seg seg;
  std::size_t offset;
  std::size_t size;
  uint8_t mask;
};

// Constructor tag for a bridge object without segments: the codec and the
// conversions work on its copies alone (tests).
struct NoSegments {};

}  // namespace webjni

// hexadecimal text to int as a formatted stream reads it: blanks, a sign, an
// optional 0x, hex digits; no digits give 0, the value saturates at the int
// limits.
int atox(const std::string& text);

class jnishm {
 public:
  jnishm();  // attaches configuration, monitor and NMEA segment, fills FormHash
  explicit jnishm(webjni::NoSegments);
  ~jnishm();  // detaches the segments it attached
  jnishm(const jnishm&) = delete;
  jnishm& operator=(const jnishm&) = delete;

  // -------------------------------------------------------------------------
  // Form operations: each one a locked refresh, codec work (and write-back)
  // -------------------------------------------------------------------------

  // A field list rendered for instance 0, without its leading '#'.
  std::string Get(const std::string& fields);
  // The list rendered for instances 0..4, joined, without the leading '#'.
  std::string Get5(const std::string& fields);
  // The same for the field list of a form key; a key not in FormHash has an
  // empty list.
  std::string Gett(const std::string& key);
  std::string Gett(const std::string& key, int instance);
  std::string Gett5(const std::string& key);
  // Stores the values, writes back what they changed, raises the save
  // request: 1. A value that a field refuses stores nothing, writes nothing
  // back and raises nothing: 0.
  int Set(const std::string& fields, const std::string& values);
  int Sett(const std::string& key, const std::string& values);
  // Raises the save request (ConfigIsSave := 1 through webshm).
  void _ConfigSave();
  // A request that waits for the station's answer: Set(field, value), then
  // Get(status) once a second until it reads expected (1) or the time-out
  // has passed (0): at most timeout + 1 reads. Holds no lock while it
  // pauses (webjni_requests.h).
  int setwait(const std::string& field, const std::string& value, int timeout, const std::string& status,
              const std::string& expected);

  // -------------------------------------------------------------------------
  // Steps of a form operation (unlocked)
  // -------------------------------------------------------------------------

  // Refreshes the copies and side copies from the segments and forgets what
  // the previous write stored.
  void _ReadShm();
  // Puts the side copies back over the copies and writes the stored ranges
  // to the segments under the configuration semaphore.
  void _WriteShm();
  // The field codec: "#" and a rendering per name; and the store of a value
  // string against a field list (1; 0 when a field refuses its value, and
  // then nothing is stored).
  std::string _Get(const std::string& fields, int instance);
  int _Set(const std::string& fields, const std::string& values);

  // Records that a codec row stored bytes (or, for StoredBits, the bits of
  // mask in one byte) of a shared record, so that the write-back carries
  // them even when the value equals the one read.
  void Stored(webjni::Seg seg, std::size_t offset, std::size_t size);
  void StoredBits(webjni::Seg seg, std::size_t offset, uint8_t mask);
  const std::vector<webjni::StoredRange>& StoredRanges() const { return stored_; }

  // The field list of a form key (empty for a key not in the table).
  const std::string& FieldsOf(const std::string& key) const;
  // Fills FormHash with the form table.
  void CreatFormHash();

  // -------------------------------------------------------------------------
  // Conversions of single values
  // -------------------------------------------------------------------------

  // Tokens of text; the delimiters are a set of characters. "##" counts as
  // "# #" and a final '#' as "# ", so an empty value between or after '#'
  // becomes a single blank.
  static std::vector<std::string> split(const std::string& text, const std::string& delimiters);
  // Values of the set bits joined by '|' ("0" for none); ItemCount := their
  // number.
  std::string part(int mask);
  // Sum of the '|'-separated integers; ItemCount := their number.
  int partsum(const std::string& text);
  // n values: two lowercase hex digits of the low byte each for n 6, plain
  // lowercase hex for n 8, decimal otherwise.
  static std::string Mac2str(const int32_t* values, int n, const std::string& separator);
  // n values: lowercase hex for n 6 or 8, decimal otherwise; the one-argument
  // form is a dotted IPv4 address (four values).
  static std::string ip2str(const int32_t* values, int n, const std::string& separator);
  static std::string ip2str(const uint16_t* values, int n, const std::string& separator);
  static std::string ip2str(const int32_t* values);
  // Decimal (or hex) items of text into the first elements; elements without
  // an item keep their value.
  static void str2ip(const std::string& text, int32_t* values, std::size_t count, const std::string& separator = ".");
  static void str2ip_hex(const std::string& text, int32_t* values, std::size_t count, const std::string& separator);
  static void str2ip_hex(const std::string& text, uint16_t* values, std::size_t count, const std::string& separator);
  // Interval lists: max(count, 1) slots joined by '|'; slot k is element k
  // (or the element the map's k-th valid entry names) while k < limit, else
  // "0" on reading and nothing on writing. limit never exceeds the array.
  static std::string GetInterval(const float* values, int count, int limit);
  static std::string GetInterval(const float* values, int count, int limit, const int* map, int mapSize);
  static void SetInterval(float* values, const std::string& text, int count, int limit);
  static void SetInterval(float* values, const std::string& text, int count, int limit, const int* map, int mapSize);

  // -------------------------------------------------------------------------
  // State (the copies hold the state of the last form operation)
  // -------------------------------------------------------------------------

  std::map<std::string, std::string> FormHash;
  std::string Text;  // kept empty
  CorsConfigPara ConfigCopy{};
  CorsMonitorPara MonitorCopy{};
  NmeaInfo NmeaCopy{};
  // Side copies: the codec reads and writes these areas only through them.
  std::bitset<8> EthLinkBits;             // monitor EthLinkState, bit i = TCP channel i + 1
  tag_SerialPortConfig ComPorts[2]{};     // configuration COM[0..1]
  NtripCasterUsr Casters[2]{};            // configuration NtripCasterUsr[0..1]
  std::bitset<32> SateFreqTrackBits;      // configuration SateFreqTrack
  int ItemCount = 0;                      // items of the last part or partsum

 private:
  bool attached_ = false;
  std::mutex call_;  // one form operation at a time
  std::vector<webjni::StoredRange> stored_;
};

// Index maps of the serial ports' correction intervals: the k-th entry that
// is not -1 names the array element of web slot k.
extern const int RTCM23IntervelMap[10];
extern const int RTCM30IntervelMap[14];
extern const int RTCM32IntervelMap[20];
extern const int CMRIntervelMap[18];
