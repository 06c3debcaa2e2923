#include "GNSSMessage_Filter.h"

#include <cmath>
#include <limits>
#include <utility>

#include "Vandra_Logger.h"
#include "Vandra_TimePoint.h"
#include "Vandra_Utilities.h"

namespace Vandra_Module {

using Vandra::Utilities::Truncate;

namespace {

// Untimed messages closer than this to the one before belong to its burst
// (the station and ephemeris messages of one board epoch, between the
// epoch's other frames), but a burst is cut after kLongestBurst: on a link
// that never pauses it still moves on.
constexpr double kBurstGap = 0.1;
constexpr double kLongestBurst = 0.5;
// Satellite numbers above this share the spacing of messages without one.
constexpr int kHighestSatellite = 255;

// A run of times behind the last passed one that goes through this many
// epochs, with none at or past that time in between, is the board's time
// again: the time passed was a stray one far ahead, or the board's clock
// was set back. Fewer do not make a line of their own: older epochs mixed
// into the current ones (t, t-5, t+1, t-4 ...) never take over.
constexpr int kFollowAfterEpochs = 3;
// Times of day and of week are stamped from 1970-01-01 on (the MSM epochs,
// a GGA's second of the day), within their period plus a few seconds of
// offset (BeiDou 14 s, GLONASS 18 s), and start again from 0 ...
constexpr double kPeriods[] = {86400.0, 604800.0};
constexpr double kPeriodOffset = 60;
// ... so a step back by about one period, landing no further than this
// after the last passed time, is the next epoch.
constexpr double kRestartReach = 3600;

// The step from `previous` to `seconds` across the start of a day or week,
// or 0 when `seconds` is not there.
double StepAcrossStart(double previous, double seconds) {
  for (double period : kPeriods) {
    if (previous >= period + kPeriodOffset) continue;
    const double step = seconds + period - previous;
    if (step > 0 && step <= kRestartReach) return step;
  }
  return 0;
}

// Floor division: slots stay ordered before 0 too.
long long FloorDiv(long long a, long long b) {
  const long long q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

GNSSMessage_Filter::GNSSMessage_Filter(GNSSMessage_Filter&& other) noexcept
    : enable(other.enable),
      clock(std::move(other.clock)),
      Describe(std::move(other.Describe)),
      lostLog(std::move(other.lostLog)),
      timesLog(std::move(other.timesLog)),
      intervals_(std::move(other.intervals_)),
      lastTime_(std::move(other.lastTime_)),
      untimedSlot_(std::move(other.untimedSlot_)),
      burstStart_(other.burstStart_),
      burstLatest_(other.burstLatest_) {
  other.Clean();
}

GNSSMessage_Filter& GNSSMessage_Filter::operator=(GNSSMessage_Filter&& other) noexcept {
  if (this == &other) return *this;
  enable = other.enable;
  clock = std::move(other.clock);
  Describe = std::move(other.Describe);
  lostLog = std::move(other.lostLog);
  timesLog = std::move(other.timesLog);
  intervals_ = std::move(other.intervals_);
  lastTime_ = std::move(other.lastTime_);
  untimedSlot_ = std::move(other.untimedSlot_);
  burstStart_ = other.burstStart_;
  burstLatest_ = other.burstLatest_;
  resolved_.Forget();
  other.Clean();
  return *this;
}

GNSSMessage_Filter::Resolved::Slot* GNSSMessage_Filter::Resolve(const GNSS_Message_Type& type) {
  Resolved& r = resolved_;
  if (r.changed) {
    r.slots.clear();
    for (const auto& entry : intervals_) {
      const std::size_t kind = static_cast<std::size_t>(entry.first.Kind());
      if (kind >= r.slots.size()) r.slots.resize(kind + 1);
      r.slots[kind].wanted = true;
      r.slots[kind].interval = entry.second;
    }
    r.changed = false;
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

  const long long im = Truncate<long long>(interval * 1000);
  if (im <= 0) return false;
  if (message.time == Vandra::TimePoint()) {
    if (wanted->untimed == nullptr) {
      // An insertion keeps the other elements where they are.
      wanted->untimed = &untimedSlot_[message.messageType];
    }
    return CheckUntimed(message, im, *wanted->untimed);
  }

  if (wanted->line == nullptr) {
    // An insertion keeps the other elements where they are.
    wanted->line = &lastTime_[message.messageType];
  }
  TimeLine& line = *wanted->line;
  // Every message of the type shows where the board's times are, on the
  // interval's grid or not.
  const double previous = line.last - Vandra::TimePoint();
  const double step = Step(line, message);
  if (step < 0) return false;

  const double seconds = message.time - Vandra::TimePoint();
  const long long ms = std::llround(seconds * 1000);
  if (ms % im != 0) return false;

  auto count = [](std::size_t n) { VLOG_WARNING("Message lost: %zu more not logged one by one", n); };
  if (step > interval + 0.001 && lostLog.Take(count)) {
    VLOG_WARNING("%s Message lost %.2f %.2f %.2f", message.messageType.toString().c_str(), seconds, previous,
                 interval);
  }
  line.last = message.time;
  line.started = true;
  return true;
}

double GNSSMessage_Filter::Step(TimeLine& line, const GNSS_Message& message) {
  const double seconds = message.time - Vandra::TimePoint();
  const double previous = line.last - Vandra::TimePoint();
  if (!line.started || seconds >= previous) {
    line.behindEpochs = 0;
    return seconds - previous;
  }
  if (const double across = StepAcrossStart(previous, seconds)) {
    line.behindEpochs = 0;
    return across;
  }
  if (line.behindEpochs == 0 || seconds < line.behind)
    line.behindEpochs = 1;
  else if (seconds > line.behind)
    ++line.behindEpochs;
  line.behind = seconds;
  auto count = [](std::size_t n) {
    VLOG_WARNING("Times that went back or were followed again: %zu more not logged one by one", n);
  };
  if (line.behindEpochs < kFollowAfterEpochs) {
    if (timesLog.Take(count))
      VLOG_WARNING("%s time %.2f is before %.2f, passed already: not passed again",
                   message.messageType.toString().c_str(), seconds, previous);
    return -1;
  }
  if (timesLog.Take(count))
    VLOG_WARNING("%s times followed again from %.2f: %d epochs came behind %.2f",
                 message.messageType.toString().c_str(), seconds, kFollowAfterEpochs, previous);
  line.behindEpochs = 0;
  line.last = message.time;
  return 0;
}

double GNSSMessage_Filter::UntimedMoment() {
  const double now = clock ? clock() : Vandra::SteadySeconds();
  if (now - burstLatest_ > kBurstGap || now - burstStart_ > kLongestBurst || now < burstStart_) burstStart_ = now;
  burstLatest_ = now;
  return burstStart_;
}

bool GNSSMessage_Filter::CheckUntimed(const GNSS_Message& message, long long im, std::vector<long long>& slots) {
  const long long slot = FloorDiv(Truncate<long long>(std::floor(UntimedMoment() * 1000)), im);
  int satellite = message.Satellite();
  if (satellite < 0 || satellite > kHighestSatellite) satellite = 0;
  const auto index = static_cast<std::size_t>(satellite);
  if (index >= slots.size()) slots.resize(index + 1, kNever);
  if (slots[index] == slot) return false;
  slots[index] = slot;
  return true;
}

GNSSMessage_Filter GNSSMessage_Filter::operator+(const GNSSMessage_Filter& other) const {
  GNSSMessage_Filter merged;
  auto cap = [&merged](const GNSS_Message_Type& key) {
    double& value = merged.intervals_[key];
    if (key.type == GNSS_Message_Type::NMEA && value > 1.0) value = 1.0;
  };
  for (const auto& entry : intervals_) {
    const std::optional<double> theirs = other.interval(entry.first);
    merged.intervals_[entry.first] = theirs ? GCD(entry.second, *theirs) : entry.second;
    cap(entry.first);
  }
  for (const auto& entry : other.intervals_) {
    if (!interval(entry.first)) merged.intervals_[entry.first] = entry.second;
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
  std::string text = "filter (size:" + Vandra::Utilities::toString(static_cast<int>(intervals_.size())) + ")\r\n";
  for (const auto& entry : intervals_) {
    text += "[" + entry.first.toString() + "] = " + Vandra::Utilities::toString(entry.second) + "\r\n";
  }
  return text;
}

Vandra::JSON GNSSMessage_Filter::toJSON() const {
  Vandra::JSON json;
  json["Describe"] = Describe;
  if (intervals_.empty()) return json;
  Vandra::JSON list(Vandra::JSON::Array);
  for (const auto& entry : intervals_) {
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
    filter.intervals_[type] = item["interval"].To<double>();
  }
  filter.Describe = json["Describe"];
  return filter;
}

void GNSSMessage_Filter::Clean() {
  enable = true;
  Describe = Vandra::JSON();
  lastTime_.clear();
  untimedSlot_.clear();
  burstStart_ = 0;
  burstLatest_ = -1e300;
  intervals_.clear();
  resolved_.Forget();
}

void GNSSMessage_Filter::want(const GNSS_Message_Type& type, double seconds) {
  intervals_[type] = seconds;
  resolved_.Forget();
}

void GNSSMessage_Filter::drop(const GNSS_Message_Type& type) {
  if (intervals_.erase(type) != 0) resolved_.Forget();
}

void GNSSMessage_Filter::clear() {
  intervals_.clear();
  resolved_.Forget();
}

std::optional<double> GNSSMessage_Filter::interval(const GNSS_Message_Type& type) const {
  const auto it = intervals_.find(type);
  if (it == intervals_.end()) return std::nullopt;
  return it->second;
}

}  // namespace Vandra_Module
