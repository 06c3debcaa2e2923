// Clocks for the filters of consumers under test. A consumer's filter
// spaces messages without a time of its own (RTCM 3 frames whose epoch
// reads 0, station messages, ephemerides) by its clock, and follows the
// board's times by when each frame came (the message's arrival, which the
// receive path stamps) at the board's pace: a test that feeds the board's
// frames faster than a board sends them sets its clock and arrivals, and
// one that runs a simulated board faster gives its pace. Header-only.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_map>

#include "GNSS_Module.h"

namespace station_test {

// The board's pace that every filter follows, for as long as this lives
// (seconds of the host a second of its time takes: 0.05 for a board twenty
// times as fast).
class BoardPaceFor {
 public:
  explicit BoardPaceFor(double pace) : before_(Vandra_Module::GNSSMessage_Filter::BoardPace()) {
    Vandra_Module::GNSSMessage_Filter::SetBoardPace(pace);
  }
  ~BoardPaceFor() { Vandra_Module::GNSSMessage_Filter::SetBoardPace(before_); }
  BoardPaceFor(const BoardPaceFor&) = delete;
  BoardPaceFor& operator=(const BoardPaceFor&) = delete;

 private:
  double before_;
};

// A filter clock whose every reading is 1000 s after the one before, so
// that each message without a time of its own opens a slot of its own and
// passes, however fast the test feeds them.
inline std::function<double()> EveryUntimedMessagePasses() {
  return [t = 0.0]() mutable { return t += 1000.0; };
}

// Stamps each frame `module` publishes, ahead of every consumer, as come
// when its own time says, as from a board sending in real time: per type,
// on from that type's frame before by as much as its time moved on (across
// the start of a week or day too), never back and a minute at most, so
// that a stray frame far ahead comes no later than the board's next.
inline void ArriveOnTheirOwnTime(Vandra_Module::GNSS_Module& module) {
  struct Seen {
    double time;
    double arrival;
  };
  auto seen = std::make_shared<std::unordered_map<Vandra_Module::GNSS_Message_Type, Seen>>();
  auto& subscribers = module.MessagePublisher.subscribers;
  subscribers.insert(subscribers.begin(), [seen](Vandra_Module::GNSS_Message* m) {
    if (m == nullptr) return;
    const double time = m->time - Vandra::TimePoint();
    const auto it = seen->find(m->messageType);
    if (it == seen->end()) {
      seen->emplace(m->messageType, Seen{time, time});
      m->arrival = time;
      return;
    }
    double moved = time - it->second.time;
    for (double period : {604800.0, 86400.0})
      if (moved < 0 && moved + period <= 60) moved += period;
    it->second.time = time;
    it->second.arrival += std::clamp(moved, 0.0, 60.0);
    m->arrival = it->second.arrival;
  });
}

}  // namespace station_test
