#pragma once
// Ready-made filters for the two stream kinds a consumer can choose: an
// RTCM 3 correction stream and the board's native raw stream. The settings
// loaders fall back to RTCM3(4, 1.0, 5.0, 60.0); the REST API builds one from
// what a client asks for. Each records its parameters in the filter's
// `Describe`, so a client reading the filter back sees how it was made.
// Plain functions; the filters they return belong to the caller.

#include "GNSSMessage_Filter.h"

namespace Vandra_Module {
namespace GNSS_Filter_Preset {

// MSM `msm` (4 to 7; any other value adds no observations) of GPS, GLONASS,
// Galileo and BeiDou at `msmInterval`, the six ephemeris messages at
// `ephemerisInterval`, and the station, antenna, receiver and bias messages
// at `baseInterval`.
GNSSMessage_Filter RTCM3(int msm, double msmInterval, double ephemerisInterval, double baseInterval);

// The compressed range log at `rangeInterval` and the five raw ephemeris
// logs at `ephemerisInterval`.
GNSSMessage_Filter DWX(double rangeInterval, double ephemerisInterval);

}  // namespace GNSS_Filter_Preset
}  // namespace Vandra_Module
