// Codec rows of the monitor record's request bytes and of the device's live
// status. A request byte is written 1 by the web side and answered in the
// same byte by the station (the request actions, webjni_requests.h, poll
// it); the codec gives the values no meaning. The status rows only render:
// a value written under their names is dropped.

#include "webjni_codec_fields.h"

namespace webjni {

namespace {

constexpr Family Mon = Family::Monitor;

#define MON(member) offsetof(CorsMonitorPara, member)

template <std::size_t Offset>
using RequestByte = Number<Mon, Offset, uint8_t>;

const CodecRow Rows[] = {
    // Requests and answers
    WriteOnly<Number<Mon, MON(JavaStartState), int32_t>>("JavaStartState"),
    ReadWrite<RequestByte<MON(CleanEphState)>>("CleanEphState"),
    ReadWrite<RequestByte<MON(ResumeState)>>("ResumeState"),
    ReadWrite<RequestByte<MON(Restart)>>("Restart"),
    ReadWrite<RequestByte<MON(Shutdown)>>("Shutdown"),
    ReadWrite<RequestByte<MON(USBMassState)>>("USBMassState"),
    ReadWrite<RequestByte<MON(FormatIntState)>>("FormatIntState"),
    ReadWrite<RequestByte<MON(FormatExtState)>>("FormatExtState"),
    ReadWrite<RequestByte<MON(GetCurPositionState)>>("GetCurPositionState"),
    ReadWrite<RequestByte<MON(UpdateFirmware)>>("UpdateFirmware"),
    ReadWrite<RequestByte<MON(UpdatePanel)>>("UpdatePanel"),
    ReadWrite<RequestByte<MON(UpdateOEM)>>("UpdateOEM"),
    ReadWrite<RequestByte<MON(CBUProgress)>>("CBUProgress"),

    // Device status. The board's temperature drops below zero outdoors.
    ReadOnly<Number<Mon, MON(Temperature), int32_t>>("Temperature"),
    ReadOnly<Float<Mon, MON(BatteryVoltage)>>("BatteryVoltage"),
    ReadOnly<Number<Mon, MON(BatteryPower), uint32_t>>("BatteryPower"),
    ReadOnly<Number<Mon, MON(PowerSupply), uint32_t>>("PowerSupply"),
    ReadOnly<Float<Mon, MON(IntAllSpace)>>("IntAllSpace"),
    ReadOnly<Float<Mon, MON(IntFreeSpace)>>("IntFreeSpace"),
    ReadOnly<Float<Mon, MON(ExtAllSpace)>>("ExtAllSpace"),
    ReadOnly<Float<Mon, MON(ExtFreeSpace)>>("ExtFreeSpace"),
    ReadOnly<Number<Mon, MON(RunTime), uint32_t>>("RunTime"),
};

#undef MON

}  // namespace

extern const CodecTable RequestRows = TableOf(Rows);

}  // namespace webjni
