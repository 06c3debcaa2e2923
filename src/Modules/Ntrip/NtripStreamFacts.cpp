// StreamFacts: from a filter or a watched stream to an STR line.
#include "NtripStreamFacts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>

#include "GNSS_Message_Name.h"

namespace Vandra_Module {

namespace {

// Frames of one message each closer than this to the one before are one
// burst (the ephemerides of every satellite, an MSM epoch in several
// messages), however long the whole burst takes on a slow port.
constexpr double kBurst = 0.05;

bool In(int number, int from, int to) { return number >= from && number <= to; }

bool IsMSM(int number) { return In(number, 1071, 1137) && number % 10 >= 1 && number % 10 <= 7; }

// "10", "1", "0.2": whole seconds from about a second up, tenths below;
// "" when not known.
std::string IntervalText(double seconds) {
  if (seconds <= 0) return std::string();
  char text[32];
  if (seconds >= 0.95)
    std::snprintf(text, sizeof text, "%ld", std::lround(seconds));
  else
    std::snprintf(text, sizeof text, "%g", std::max(0.1, std::round(seconds * 10) / 10));
  return text;
}

// Adds one message to the details unless that takes them past `most`
// bytes; false when it did not fit (the rest is left out too).
bool AddDetail(std::string& out, const std::string& name, double interval, std::size_t most) {
  std::string item = out.empty() ? name : "," + name;
  const std::string rate = IntervalText(interval);
  if (!rate.empty()) item += "(" + rate + ")";
  if (out.size() + item.size() > most) return false;
  out += item;
  return true;
}

// What passes an upload's filter comes at most once per interval slot (a
// timed message at whole multiples of the interval): at whole multiples of
// the filter's interval, never more often. A shorter gap is the stream's
// opening (its first message anywhere in a slot) or a burst a slot edge
// moved by a second.
double OnGrid(double seen, double told) { return told * std::max(1.0, std::round(seen / told)); }

// A message seen once keeps the filter's interval until it is later than
// that by half as much again and a second (a slot edge, the relay).
bool Overdue(double since, double told) { return since > told * 1.5 + 1; }

}  // namespace

StreamFacts StreamFacts::OfFilter(const GNSSMessage_Filter& filter) {
  StreamFacts facts;
  for (const auto& [type, interval] : filter.wanted()) {
    if (interval < 0.001) continue;  // listed, not wanted
    int number = 0;
    if (GNSS_Message_Name::RTCM3LogNumber(type.toLogString(), number))
      facts.rtcm[number] = interval;
    else if (type.abType == GNSS_Message_Type::ABNone)
      facts.nmea[type.toLogString()] = interval;
    else
      facts.other[type.toLogString()] = interval;
  }
  return facts;
}

std::string StreamFacts::Format() const {
  bool msm = false;
  for (const auto& entry : rtcm) {
    if (In(entry.first, 1121, 1127)) return "RTCM 3.3";
    msm = msm || IsMSM(entry.first);
  }
  if (msm) return "RTCM 3.2";
  if (!rtcm.empty()) return "RTCM 3.x";
  if (!other.empty()) return "RAW";
  return nmea.empty() ? "UNKNOWN" : "NMEA";
}

std::string StreamFacts::Details(std::size_t most) const {
  std::string out;
  for (const auto& [number, interval] : rtcm)
    if (!AddDetail(out, std::to_string(number), interval, most)) return out;
  for (const auto& [name, interval] : other)
    if (!AddDetail(out, name, interval, most)) return out;
  for (const auto& [name, interval] : nmea)
    if (!AddDetail(out, name, interval, most)) return out;
  return out;
}

std::string StreamFacts::Systems() const {
  // The systems observed; a stream of ephemerides alone names those.
  struct System {
    const char* name;
    int msm;  // MSM1 is msm + 1
    int legacyFrom, legacyTo;
    int ephemeris, ephemeris2;
  };
  static const System systems[] = {
      {"GPS", 1070, 1001, 1004, 1019, 1019}, {"GLO", 1080, 1009, 1012, 1020, 1020},
      {"GAL", 1090, 0, -1, 1045, 1046},      {"BDS", 1120, 0, -1, 1042, 1042},
      {"QZS", 1110, 0, -1, 1044, 1044},      {"SBAS", 1100, 0, -1, 1043, 1043},
  };
  for (bool observations : {true, false}) {
    std::string out;
    for (const System& s : systems) {
      bool cast = false;
      for (const auto& entry : rtcm) {
        const int n = entry.first;
        cast = cast || (observations ? In(n, s.msm + 1, s.msm + 7) || In(n, s.legacyFrom, s.legacyTo)
                                     : n == s.ephemeris || n == s.ephemeris2);
      }
      if (!cast) continue;
      if (!out.empty()) out += '+';
      out += s.name;
    }
    if (!out.empty()) return out;
  }
  return "GNSS";
}

int StreamFacts::Carrier() const {
  int carrier = 0;
  for (const auto& entry : rtcm) {
    const int n = entry.first;
    if (IsMSM(n) || n == 1003 || n == 1004 || n == 1011 || n == 1012) return 2;
    if (n == 1001 || n == 1002 || n == 1009 || n == 1010) carrier = 1;
  }
  return carrier;
}

std::string StreamFacts::STRLine(const std::string& mount) const {
  char position[64];
  std::snprintf(position, sizeof position, "%.2f;%.2f", positionKnown ? latitude : 0.0,
                positionKnown ? longitude : 0.0);
  // STR; mount point; identifier; format; format details; carrier; systems;
  // network; country (none configured: left empty); latitude; longitude;
  // NMEA (the caster takes none); solution (one base); generator;
  // compression; authentication; fee; bit rate; misc.
  const std::string head = "STR;" + mount + ";" + mount + ";" + Format() + ";";
  const std::string tail = ";" + std::to_string(Carrier()) + ";" + Systems() + ";CORS;;" + position +
                           ";0;0;Tesrik T820Pro;none;" + (credential ? "B" : "N") + ";N;" + std::to_string(bitrate) +
                           ";\r\n";
  const std::size_t fixed = head.size() + tail.size();
  return head + Details(fixed < kLineMax ? kLineMax - fixed : 0) + tail;
}

void StreamWatch::Feed(const char* data, std::size_t size, double now) {
  if (first < 0) first = now;
  bytes += size;
  constexpr unsigned kWatched = GNSS_FrameDispatch::RTCM3 | GNSS_FrameDispatch::NMEA | GNSS_FrameDispatch::Novatel;
  frames->add(data, size, kWatched, [&](auto& frame) {
    using Frame = std::decay_t<decltype(frame)>;
    if constexpr (std::is_same<Frame, GNSS_RTCM3Message>::value)
      Note(seen, static_cast<int>(GNSS_RTCM3Message::getbitu(frame.raw, 24, 12)), now);
    else if constexpr (std::is_same<Frame, GNSS_NMEAMessage>::value)
      Note(sentences, frame.messageType, now);
    else if constexpr (std::is_same<Frame, GNSS_NovatelMessage>::value)
      Note(logs, frame.messageType, now);
  });
}

template <typename Key>
void StreamWatch::Note(std::map<Key, Seen>& table, const Key& key, double now) {
  auto it = table.find(key);
  if (it == table.end()) {
    if (seen.size() + sentences.size() + logs.size() >= kKindsMax) return;
    it = table.emplace(key, Seen()).first;
  }
  it->second.Note(now);
}

void StreamWatch::Seen::Note(double now) {
  if (!started) {
    started = true;
    last = latest = now;
    return;
  }
  if (now - latest >= kBurst) {
    intervals[2] = intervals[1];
    intervals[1] = intervals[0];
    intervals[0] = now - last;
    ++measured;
    last = now;
  }
  latest = now;
}

double StreamWatch::Seen::Shortest(bool opening) const {
  // While it is among the three held, the opening one is the oldest.
  int held = std::min(measured, 3);
  if (!opening && measured <= 3 && held > 0) --held;
  double shortest = 0;
  for (int i = 0; i < held; ++i)
    if (shortest == 0 || intervals[i] < shortest) shortest = intervals[i];
  return shortest;
}

StreamFacts StreamWatch::Facts(double now, const StreamFacts* expected) const {
  StreamFacts facts;
  if (first >= 0) facts.bitrate = std::lround(static_cast<double>(bytes) * 8 / std::max(1.0, now - first));
  auto number = [](int n) { return n; };
  auto logName = [](const GNSS_Message_Type& type) { return type.toLogString(); };
  List(seen, number, expected ? &expected->rtcm : nullptr, now, facts.rtcm);
  List(sentences, logName, expected ? &expected->nmea : nullptr, now, facts.nmea);
  List(logs, logName, expected ? &expected->other : nullptr, now, facts.other);
  return facts;
}

template <typename Key, typename Name, typename Listed>
void StreamWatch::List(const std::map<Key, Seen>& table, Name name, const Listed* told, double now, Listed& out) {
  for (const auto& [key, s] : table) {
    const auto listed = name(key);
    if (told == nullptr) {
      out[listed] = s.Shortest(false);
      continue;
    }
    const auto it = told->find(listed);
    // One the filter does not pass came before it changed: no longer sent.
    if (it == told->end()) continue;
    const double every = s.Shortest(true);
    if (every > 0)
      out[listed] = OnGrid(every, it->second);
    else
      out[listed] = Overdue(now - s.last, it->second) ? 0 : it->second;
  }
}

}  // namespace Vandra_Module
