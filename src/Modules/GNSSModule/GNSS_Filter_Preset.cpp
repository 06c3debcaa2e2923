/*
 * Builds a message filter from fixed lists of RTCM 3 numbers or native log ids, asking for each
 * name at the interval of its group. The caller's parameters are then written to Describe exactly
 * as given, so an MSM number that added nothing is still recorded there.
 */
#include "GNSS_Filter_Preset.h"

#include "GNSS_Message_Name.h"

namespace Vandra_Module {
namespace GNSS_Filter_Preset {

namespace {

void AddRTCM3(GNSSMessage_Filter& filter, int number, double interval) {
  filter.want(GNSS_Message_Name::RTCM3(number), interval);
}

void AddLog(GNSSMessage_Filter& filter, int log, const char* name, double interval) {
  filter.want(GNSS_Message_Name::Log(log, name), interval);
}

}  // namespace

GNSSMessage_Filter RTCM3(int msm, double msmInterval, double ephemerisInterval, double baseInterval) {
  GNSSMessage_Filter filter;
  // With msm 5 the loop asks for 1075, 1085, 1095 and 1125. Any value outside 4 to 7 skips only
  // these; the ephemeris and base messages below are added regardless.
  if (msm >= 4 && msm <= 7) {
    // GPS, GLONASS, Galileo and BeiDou; the MSM number is the last digit.
    for (int system : {1070, 1080, 1090, 1120}) AddRTCM3(filter, system + msm, msmInterval);
  }
  for (int number : {1019, 1020, 1042, 1044, 1045, 1046}) AddRTCM3(filter, number, ephemerisInterval);
  for (int number : {1005, 1007, 1033, 1230}) AddRTCM3(filter, number, baseInterval);

  filter.Describe["DataStreamType"] = "RTCM3";
  filter.Describe["Msm"] = msm;
  filter.Describe["MsmInterval"] = msmInterval;
  filter.Describe["EpochInterval"] = ephemerisInterval;
  filter.Describe["BaseInterval"] = baseInterval;
  return filter;
}

GNSSMessage_Filter DWX(double rangeInterval, double ephemerisInterval) {
  GNSSMessage_Filter filter;
  AddLog(filter, 140, "rangecmp", rangeInterval);
  AddLog(filter, 412, "bd2rawephem", ephemerisInterval);
  AddLog(filter, 41, "rawephem", ephemerisInterval);
  AddLog(filter, 1122, "galephemeris", ephemerisInterval);
  AddLog(filter, 792, "glorawephem", ephemerisInterval);
  AddLog(filter, 1331, "qzssrawephem", ephemerisInterval);

  filter.Describe["DataStreamType"] = "DWX";
  filter.Describe["RangecmpInterval"] = rangeInterval;
  // The ephemeris interval has a different key here than in the RTCM3 preset, which stores it as
  // EpochInterval, so code reading Describe needs DataStreamType to know which key to look for.
  filter.Describe["RawEpochInterval"] = ephemerisInterval;
  return filter;
}

}  // namespace GNSS_Filter_Preset
}  // namespace Vandra_Module
