// The latest-message store: readers that are not subscribers (the
// configuration bridge, the REST API, recording, the RINEX headers, the
// monitoring reporter) find the latest position, time, satellite status and
// ephemerides here. The store is the module's first subscriber, so it is
// current when the consumers run. It also keeps the system clock within
// 10 s of the board's UTC, from the ZDAs that came in their time.
// Event-loop thread, inside the module's publish.

#include <cmath>
#include <unordered_map>

#include "GNSS_Message_Name.h"
#include "GNSS_Module.h"
#include "Vandra_Logger.h"

namespace Vandra_Module {

namespace {

namespace Name = GNSS_Message_Name;

// No board time before this is believed: a board without time, or one
// whose week number rolled over, reports dates long past.
const Vandra::TimePoint kEarliestPlausible(1704067200LL);  // 2024-01-01 00:00:00 UTC
constexpr double kClockTolerance = 10.0;  // seconds

// When a ZDA came in its time. The system clock cannot tell (it is what
// the ZDA may set); the monotonic clock can: from one ZDA that came in its
// time to the next, the board's time moves on as far as the monotonic
// clock, give or take the frames' delays and the whole second a ZDA
// carries. A ZDA further behind than kLateTolerance was queued: the station
// was held (stopped, its loop blocked) and read it from the port with what
// came after, so its time is as old as the hold. It sets nothing, and the
// next ZDA is judged against the same one in its time. A board whose time
// went back is believed once its ZDAs have kept that pace for kSteadyPace:
// a queue is read in moments, not at the pace of the ZDAs in it.
constexpr double kLateTolerance = 2.0;  // seconds
constexpr double kSteadyPace = 10.0;    // seconds of arrival
using Handler = void (*)(GNSS_Module&, GNSS_Message*);

// A copy of the message into `member`, when it is of the class the type
// promises.
template <typename Class, Class GNSS_Module::*member>
void Keep(GNSS_Module& module, GNSS_Message* message) {
  if (auto* m = dynamic_cast<Class*>(message)) module.*member = *m;
}

// A copy into `map` under the satellite `key` gives.
template <typename Class, std::map<int, Class> GNSS_Module::*map, int (*key)(const Class&)>
void KeepPerSatellite(GNSS_Module& module, GNSS_Message* message) {
  auto* m = dynamic_cast<Class*>(message);
  if (m == nullptr) return;
  (module.*map)[key(*m)] = *m;
}

int GpsKey(const GNSS_RAWEPHEM& e) { return e.PRN; }
int GloKey(const GNSS_GLORAWEPHEM& e) { return e.Slot; }
int GalKey(const GNSS_GALRAWEPHEM& e) { return static_cast<int>(e.SatId); }
int BdsKey(const GNSS_BD2RAWEPHEM& e) { return e.PRN; }

template <typename Class, std::map<int, Class> GNSS_Module::*map, int number>
void KeepRtcmEphemeris(GNSS_Module& module, GNSS_Message* message) {
  auto* m = dynamic_cast<Class*>(message);
  if (m == nullptr) return;
  (module.*map)[m->SatelliteId] = *m;
  VLOG_200("", "rtcm%ds %d", number, static_cast<int>(m->SatelliteId));
}

void KeepZDA(GNSS_Module& module, GNSS_Message* message) {
  auto* zda = dynamic_cast<GNSS_GPZDAMessage*>(message);
  if (zda == nullptr) return;
  module.ZDA = *zda;
  if (!zda->valid) return;  // an empty or short sentence carries no time at all
  const Vandra::TimePoint board = zda->time;
  const Vandra::TimePoint now = Vandra::TimePoint::Now();
  const double arrival = zda->arrival >= 0 ? zda->arrival : Vandra::SteadySeconds();
  if (!module.zdaTiming.CameInItsTime(static_cast<double>(board.Timestamp()), arrival)) {
    if (GNSS_Module::ClockNeedsSetting(board, now))
      VLOG_200("", "ZDA %s read from the port's queue: the system clock is not set from it",
               board.Format_UTC("yyyy-MM-dd HH:mm:ss").c_str());
    return;
  }
  if (!GNSS_Module::ClockNeedsSetting(board, now)) {
    module.clockSetOffset.reset();
    return;
  }
  // A clock that did not follow the last setting (a failing "date", a
  // stand-in) keeps the board's offset: setting it again every second
  // changes nothing and buries the console in "date -s" lines. The board's
  // time moving (or the clock moved by someone else) changes the offset.
  const double offset = board - now;
  if (module.clockSetOffset && std::fabs(offset - *module.clockSetOffset) <= kClockTolerance) {
    if (!module.clockSetStuck)
      VLOG_WARNING("the system clock did not follow the board's time (%.0f s apart): not set again until that changes",
                   offset);
    module.clockSetStuck = true;
    return;
  }
  VLOG_200("", "dt1 - dt2 = %f", offset);
  Vandra::TimePoint(board).SetToSystem();
  module.clockSetOffset = offset;
  module.clockSetStuck = false;
}

void KeepM925(GNSS_Module& module, GNSS_Message* message) {
  auto* m = dynamic_cast<GNSS_M925B*>(message);
  if (m == nullptr) return;
  module.M925 = *m;
  VLOG_200("", "m925 %d SatNum:%d", static_cast<int>(m->time.Timestamp()), static_cast<int>(m->Status[1]));
}

void KeepBESTXYZ(GNSS_Module& module, GNSS_Message* message) {
  auto* m = dynamic_cast<GNSS_BESTXYZB*>(message);
  if (m == nullptr) return;
  module.BESTXYZ = *m;
  VLOG_200("", "bestxyz %f %f %f", m->X, m->Y, m->Z);
}

const std::unordered_map<GNSS_Message_Type, Handler>& Handlers() {
  static const std::unordered_map<GNSS_Message_Type, Handler> table = {
      {Name::Sentence("gpgga"), &Keep<GNSS_GPGGAMessage, &GNSS_Module::GGA>},
      {Name::Sentence("gpzda"), &KeepZDA},
      {Name::Log(925, "m925"), &KeepM925},
      {Name::Log(47, "psrpos"), &Keep<GNSS_PSRPOSB, &GNSS_Module::PSRPOS>},
      {Name::Log(174, "psrdop"), &Keep<GNSS_PSRDOPB, &GNSS_Module::PSRDOP>},
      {Name::Log(241, "bestxyz"), &KeepBESTXYZ},
      {Name::Log(41, "rawephem"),
       &KeepPerSatellite<GNSS_RAWEPHEM, &GNSS_Module::RAWEPHEM_Map, &GpsKey>},
      // QZSS shares the GPS map, under its own numbers.
      {Name::Log(1331, "qzssrawephem"),
       &KeepPerSatellite<GNSS_RAWEPHEM, &GNSS_Module::RAWEPHEM_Map, &GpsKey>},
      {Name::Log(792, "glorawephem"),
       &KeepPerSatellite<GNSS_GLORAWEPHEM, &GNSS_Module::GLORAWEPHEM_Map, &GloKey>},
      {Name::Log(1122, "galephemeris"),
       &KeepPerSatellite<GNSS_GALRAWEPHEM, &GNSS_Module::GALRAWEPHEM_Map, &GalKey>},
      {Name::Log(412, "bd2rawephem"),
       &KeepPerSatellite<GNSS_BD2RAWEPHEM, &GNSS_Module::BD2RAWEPHEM_Map, &BdsKey>},
      {Name::RTCM3(1019), &KeepRtcmEphemeris<GNSS_RTCM1019Message, &GNSS_Module::RTCM1019_Map, 1019>},
      {Name::RTCM3(1020), &KeepRtcmEphemeris<GNSS_RTCM1020Message, &GNSS_Module::RTCM1020_Map, 1020>},
      {Name::RTCM3(1042), &KeepRtcmEphemeris<GNSS_RTCM1042Message, &GNSS_Module::RTCM1042_Map, 1042>},
      {Name::RTCM3(1044), &KeepRtcmEphemeris<GNSS_RTCM1044Message, &GNSS_Module::RTCM1044_Map, 1044>},
      {Name::RTCM3(1045), &KeepRtcmEphemeris<GNSS_RTCM1045Message, &GNSS_Module::RTCM1045_Map, 1045>},
      {Name::RTCM3(1046), &KeepRtcmEphemeris<GNSS_RTCM1046Message, &GNSS_Module::RTCM1046_Map, 1046>},
  };
  return table;
}

}  // namespace

bool GNSS_Module::ZdaTiming::CameInItsTime(double board, double arrival) {
  // The seconds it came later than `since` and the board time between them say.
  auto late = [&](const Seen& since) { return (arrival - since.arrival) - (board - since.board); };
  if (inTime && late(*inTime) > kLateTolerance) {
    if (!lateFrom || std::fabs(late(*lateFrom)) > kLateTolerance) lateFrom = Seen{board, arrival};
    if (arrival - lateFrom->arrival < kSteadyPace) return false;
    VLOG_300("GNSS", "The board's time went %.0f s back and kept its pace for %.0f s: taken as the board's time",
             late(*inTime), arrival - lateFrom->arrival);
  }
  inTime = Seen{board, arrival};
  lateFrom.reset();
  return true;
}

bool GNSS_Module::ClockNeedsSetting(const Vandra::TimePoint& board, const Vandra::TimePoint& now) {
  if (board < kEarliestPlausible) return false;
  return std::fabs(board - now) > kClockTolerance;
}

void GNSS_Module::GNSS_Message_Callback(GNSS_Message* message) {
  if (message == nullptr) return;
  const auto& handlers = Handlers();
  const auto it = handlers.find(message->messageType);
  if (it != handlers.end()) it->second(*this, message);
}

}  // namespace Vandra_Module
