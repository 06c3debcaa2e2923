#pragma once
// What the caster's source table says about one mount point, and the STR
// line that says it. NTRIP clients pick a mount point from these lines, so
// each one describes the stream as it is: the messages it carries with their
// intervals, the format and systems they imply, the station's position and
// whether a credential is asked.
//
// StreamFacts are built by a StreamWatch that a source's connection feeds
// with what it relays: a line lists only what the stream has carried, at
// the interval it carried it. For the station's own uploads the upload's
// filter helps read it: it says what may pass at all and the interval
// that what passes keeps (never more often, at whole multiples of it).
// The caster owns both; event-loop thread only.

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "GNSSMessage_Filter.h"
#include "GNSS_FrameDispatch.h"

namespace Vandra_Module {

class StreamFacts {
 public:
  // RTCM 3 message number -> interval in seconds (0: seen once, not yet known).
  std::map<int, double> rtcm;
  // NMEA sentences ("GPGGA") and the board's own logs ("RANGECMPB"), by
  // their log-command names -> interval.
  std::map<std::string, double> nmea;
  std::map<std::string, double> other;
  bool positionKnown = false;
  double latitude = 0;   // degrees, north positive
  double longitude = 0;  // degrees, east positive
  bool credential = false;  // clients must present a Basic credential
  long bitrate = 0;         // bits per second, 0 when nothing has passed

  // The messages a filter lets pass, at the filter's intervals.
  static StreamFacts OfFilter(const GNSSMessage_Filter& filter);

  // "RTCM 3.3" with BeiDou MSM, "RTCM 3.2" with other MSM, "RTCM 3.x" with
  // other RTCM 3 messages only, "RAW" with the board's own logs, "NMEA"
  // for sentences alone, "UNKNOWN" before anything is known.
  std::string Format() const;
  // "1005(10),1074(1)": each message with its interval, RTCM 3 by number;
  // the messages that would take it past `most` bytes are left out.
  std::string Details(std::size_t most = std::string::npos) const;
  // "GPS+GLO+GAL+BDS": the systems of the observation messages (of the
  // ephemerides when there are none); "GNSS" when no message names one.
  std::string Systems() const;
  // 2 with observations of more than one frequency (MSM, 1003/1004,
  // 1011/1012), 1 with single-frequency ones only, 0 without observations.
  int Carrier() const;

  // The longest STR line, CR LF included: a table stays readable however
  // many kinds of message a source sends.
  static constexpr std::size_t kLineMax = 999;
  // The NTRIP STR record of mount point `mount`: 19 fields separated by
  // ';', ended by CR LF; at most kLineMax bytes for a mount point name of
  // a source table (MountPointInfo::kNameMax), the format details cut to fit.
  std::string STRLine(const std::string& mount) const;
};

// Learns what a stream carries from its bytes: the RTCM 3 frames, NMEA
// sentences and binary logs it relays (checksum-checked, so noise adds no
// message), their intervals by the clock the caller passes, and the bit
// rate. Framing takes whole chunks; nothing is allocated per byte, and a
// message only when it is first seen. It watches at most kKindsMax kinds
// of message: a source that sends every message number costs no more.
class StreamWatch {
 public:
  // More kinds than a station's stream carries (observations of every
  // system, ephemerides, station data, sentences and the board's logs).
  static constexpr std::size_t kKindsMax = 64;

  void Feed(const char* data, std::size_t size, double now);
  // The messages seen so far and the mean bit rate since the first byte.
  // A message's interval is the shortest of the last three between its
  // bursts: a pause of the source (the board's, a link's) is no interval.
  // A stream may begin anywhere in a message's cycle, so the interval from
  // its first burst to its second may be cut short: it is left out, and a
  // message with no other is listed without an interval.
  // With `expected` (what the source's filter passes, at its intervals):
  // only messages it passes are listed, each on the filter's grid (a whole
  // multiple of its interval, at least the interval itself), so the cut
  // opening counts too; a message seen once has the filter's interval
  // until it is overdue for it. RTCM 3 frames, NMEA sentences and the
  // board's binary logs are all watched alike.
  StreamFacts Facts(double now, const StreamFacts* expected = nullptr) const;

 private:
  struct Seen {
    double last = 0;    // when the message's latest burst began
    double latest = 0;  // its latest frame
    // Between its last bursts, the newest first; 0 while not known.
    double intervals[3] = {0, 0, 0};
    bool started = false;  // seen at least once
    int measured = 0;  // intervals measured so far, the opening one among them
    // The shortest of `intervals`, with or without the opening one while it
    // is still among them; 0 when none.
    double Shortest(bool opening) const;
    // One frame of the message now.
    void Note(double now);
  };
  // Lists `table`'s messages in `out` under `name(key)`, through `told`
  // (the filter's, by the same names) when there is one.
  template <typename Key, typename Name, typename Listed>
  static void List(const std::map<Key, Seen>& table, Name name, const Listed* told, double now, Listed& out);
  // One frame of the message `key` of `table` now; a kind not seen yet
  // only while fewer than kKindsMax are watched.
  template <typename Key>
  void Note(std::map<Key, Seen>& table, const Key& key, double now);
  std::unique_ptr<GNSS_FrameDispatch> frames{new GNSS_FrameDispatch};
  std::map<int, Seen> seen;                          // RTCM 3, by number
  std::map<GNSS_Message_Type, Seen> sentences, logs;  // NMEA; the board's binary logs
  double first = -1;  // when the first byte came
  std::size_t bytes = 0;
};

}  // namespace Vandra_Module
