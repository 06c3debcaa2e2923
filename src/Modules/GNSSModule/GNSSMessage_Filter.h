#pragma once
// One consumer's wish list: which message types it wants and at which
// interval. Every data channel, NTRIP upload and recording channel owns one
// and asks `check` for each message the GNSS module publishes; the module
// merges all registered filters with operator+ to decide what the board must
// output. Stored in the consumer's settings under "filter" in the JSON form
// of toJSON/Prase:
//   {"Describe": <free>, "list": [{"ID": "RANGECMP.B", "interval": 1.0}, ...]}
// Built, merged and consulted on the event-loop thread only; nothing is
// locked.

#include <cstdint>
#include <map>
#include <string>

#include "GNSS_Message.h"
#include "Vandra_JSON.h"
#include "Vandra_TimePoint.h"

namespace Vandra_Module {

class GNSSMessage_Filter {
 public:
  GNSSMessage_Filter() = default;
  GNSSMessage_Filter(const GNSSMessage_Filter&) = default;
  GNSSMessage_Filter(GNSSMessage_Filter&&) = default;
  GNSSMessage_Filter& operator=(const GNSSMessage_Filter&) = default;
  GNSSMessage_Filter& operator=(GNSSMessage_Filter&&) = default;
  ~GNSSMessage_Filter() = default;

  // True when the message passes: the filter is disabled, or its type is
  // wanted and its time stamp is a whole multiple of the type's interval
  // (a message without time, stamped 0, always is). A gap longer than the
  // interval since the last passing message of the type is logged as lost.
  bool check(const GNSS_Message& message);

  // The merge of two filters (neither changes): a type wanted by both gets
  // the greatest common divisor of the two intervals in whole milliseconds;
  // an NMEA sentence whose key carries the NMEA kind is capped at 1 s.
  GNSSMessage_Filter operator+(const GNSSMessage_Filter& other) const;

  // Greatest common divisor; 0 when the smaller value is 0 or negative.
  static int GCD(int a, int b);
  // Greatest common divisor in whole milliseconds (each value cut toward
  // zero); when one value is exactly 0 the other one.
  static double GCD(double a, double b);

  // "filter (size:N)\r\n" and "[TYPE] = interval\r\n" per entry.
  std::string toString() const;
  Vandra::JSON toJSON() const;
  // Reads the JSON form; a missing or malformed "list" gives no entries.
  static GNSSMessage_Filter Prase(Vandra::JSON json);
  // Empty, enabled, no description.
  void Clean();

  // Time stamp of the last message of each type that passed.
  std::map<GNSS_Message_Type, Vandra::TimePoint> lastTime;
  // Wanted interval in seconds per type; below 0.001 means not wanted.
  std::map<GNSS_Message_Type, double> intervals;
  // When false everything passes.
  bool enable = true;
  // How the filter was made (the presets record their parameters); carried
  // through JSON, never interpreted here.
  Vandra::JSON Describe;
};

}  // namespace Vandra_Module
