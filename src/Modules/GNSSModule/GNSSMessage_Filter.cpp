#include "GNSSMessage_Filter.h"

#include <limits>
#include <cmath>
#include <utility>

#include "Vandra_Logger.h"
#include "Vandra_Utilities.h"

namespace Vandra_Module {

namespace {

using Vandra::Utilities::Truncate;

// The interval of `type` in `filter`, or null when it has none.
const double* IntervalOf(const GNSSMessage_Filter& filter, const GNSS_Message_Type& type) {
  const auto it = filter.intervals.find(type);
  return it == filter.intervals.end() ? nullptr : &it->second;
}

}  // namespace

GNSSMessage_Filter::Resolved::Slot* GNSSMessage_Filter::Resolve(const GNSS_Message_Type& type) {
  Resolved& r = resolved_;
  const VersionedMap<double>& wants = intervals;
  if (r.intervalsVersion != wants.version()) {
    r.slots.clear();
    r.lastTimeVersion = 0;
    for (const auto& entry : wants) {
      const std::size_t kind = static_cast<std::size_t>(entry.first.Kind());
      if (kind >= r.slots.size()) r.slots.resize(kind + 1);
      r.slots[kind].wanted = true;
      r.slots[kind].interval = entry.second;
    }
    r.intervalsVersion = wants.version();
  }
  if (r.lastTimeVersion != lastTime.version()) {
    // Someone else changed lastTime: its elements may be gone.
    for (Resolved::Slot& slot : r.slots) slot.last = nullptr;
    r.lastTimeVersion = lastTime.version();
  }
  const std::size_t kind = static_cast<std::size_t>(type.Kind());
  if (kind >= r.slots.size() || !r.slots[kind].wanted) return nullptr;
  return &r.slots[kind];
}

bool GNSSMessage_Filter::check(const GNSS_Message& message) {
  if (!enable) return true;
  Resolved::Slot* wanted = Resolve(message.messageType);
  if (wanted == nullptr) return false;
  const double interval = wanted->interval;
  if (!(interval >= 0.001)) return false;  // NaN included

  const double seconds = message.time - Vandra::TimePoint();
  const long long ms = std::llround(seconds * 1000);
  const long long im = Truncate<long long>(interval * 1000);
  if (im <= 0 || ms % im != 0) return false;

  if (wanted->last == nullptr) {
    // An insertion keeps the other elements where they are.
    wanted->last = &lastTime[message.messageType];
    resolved_.lastTimeVersion = lastTime.version();
  }
  Vandra::TimePoint& last = *wanted->last;
  const double previous = last - Vandra::TimePoint();
  if (seconds - previous > interval + 0.001) {
    VLOG_WARNING("%s Message lost %.2f %.2f %.2f", message.messageType.toString().c_str(), seconds, previous,
                 interval);
  }
  last = message.time;
  return true;
}

GNSSMessage_Filter GNSSMessage_Filter::operator+(const GNSSMessage_Filter& other) const {
  GNSSMessage_Filter merged;
  auto cap = [&merged](const GNSS_Message_Type& key) {
    double& value = merged.intervals[key];
    if (key.type == GNSS_Message_Type::NMEA && value > 1.0) value = 1.0;
  };
  for (const auto& entry : intervals) {
    const double* theirs = IntervalOf(other, entry.first);
    merged.intervals[entry.first] = theirs == nullptr ? entry.second : GCD(entry.second, *theirs);
    cap(entry.first);
  }
  for (const auto& entry : other.intervals) {
    if (IntervalOf(*this, entry.first) == nullptr) merged.intervals[entry.first] = entry.second;
    cap(entry.first);
  }
  return merged;
}

int GNSSMessage_Filter::GCD(int a, int b) {
  // Euclid: the same divisor a downward trial from the smaller value finds,
  // without its millions of steps for long, nearly equal intervals.
  if (a <= 0 || b <= 0) return 0;
  while (b != 0) {
    const int r = a % b;
    a = b;
    b = r;
  }
  return a;
}

double GNSSMessage_Filter::GCD(double a, double b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return GCD(Truncate<int>(a * 1000), Truncate<int>(b * 1000)) / 1000.0;
}

std::string GNSSMessage_Filter::toString() const {
  std::string text = "filter (size:" + Vandra::Utilities::toString(static_cast<int>(intervals.size())) + ")\r\n";
  for (const auto& entry : intervals) {
    text += "[" + entry.first.toString() + "] = " + Vandra::Utilities::toString(entry.second) + "\r\n";
  }
  return text;
}

Vandra::JSON GNSSMessage_Filter::toJSON() const {
  Vandra::JSON json;
  json["Describe"] = Describe;
  if (intervals.empty()) return json;
  Vandra::JSON list(Vandra::JSON::Array);
  for (const auto& entry : intervals) {
    Vandra::JSON item;
    item["ID"] = entry.first.toString();
    item["interval"] = entry.second;
    list.append(std::move(item));
  }
  json["list"] = std::move(list);
  return json;
}

GNSSMessage_Filter GNSSMessage_Filter::Prase(Vandra::JSON json) {
  GNSSMessage_Filter filter;
  for (const Vandra::JSON& element : json["list"]) {
    Vandra::JSON item = element;
    const GNSS_Message_Type type = GNSS_Message_Type::Parse(item["ID"].To<std::string>());
    filter.intervals[type] = item["interval"].To<double>();
  }
  filter.Describe = json["Describe"];
  return filter;
}

void GNSSMessage_Filter::Clean() {
  enable = true;
  Describe = Vandra::JSON();
  lastTime.clear();
  intervals.clear();
}

}  // namespace Vandra_Module
