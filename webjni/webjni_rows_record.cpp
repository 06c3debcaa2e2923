// Codec rows of the five recording channels (RecUsrConfig records): what is
// recorded, where and how often, the RINEX header names, the FTP push of
// closed files and the schedule.
//
// A channel's name is stored behind its number and a hyphen ("3-base"), so
// that folders and files of two channels never share a name; the forms show
// and take the name without that prefix.

#include "webjni_codec_fields.h"

namespace webjni {

namespace {

constexpr Family Rec = Family::RecChannel;

#define REC(member) offsetof(RecUsrConfig, member)
#define WIDTH(member) sizeof(RecUsrConfig::member)
#define PUSH(member) (REC(RecPushConfig) + offsetof(RecUsrFtpConfig, member))
#define RINEX(member) (REC(rinexInfo) + offsetof(RinexHeaderInfo, member))
#define SAMPLE(member) (REC(sampleIntl) + offsetof(SampleInterval, member))
#define PLAN(member) (REC(schedule) + offsetof(RecSchedule, member))

struct ChannelName {
  static constexpr std::size_t Width = WIDTH(RecName);
  static void Read(CodecCall& call, std::string& out) {
    if (const Spot spot = Locate(call, Rec, REC(RecName), Width)) {
      const char* name = reinterpret_cast<const char*>(spot.at);
      const bool prefixed = name[0] != '\0' && name[1] == '-';
      AppendText(out, prefixed ? name + 2 : name, prefixed ? Width - 2 : Width);
    }
  }
  static void Write(CodecCall& call, const std::string& value) {
    if (const Spot spot = Locate(call, Rec, REC(RecName), Width)) {
      char stored[Width];
      StoreText(stored, Width, std::to_string(call.instance + 1) + "-" + value);
      Put(call, spot, stored, Width);
    }
  }
};

template <std::size_t Offset, int Count, std::size_t Elements>
using RecIntervals = Intervals<Rec, Offset, Count, 12, Elements>;

const CodecRow Rows[] = {
    ReadWrite<Index>("Reci"),
    ReadWrite<Number<Rec, REC(Available), uint8_t>>("RecAvailable"),
    ReadWrite<Number<Rec, REC(RecDevice), uint8_t>>("RecDevice"),
    ReadWrite<Number<Rec, REC(FileType), uint8_t>>("RecFileType"),
    ReadWrite<Number<Rec, REC(childType), uint8_t>>("RecMsmType"),
    ReadWrite<ChannelName>("RecName"),
    ReadWrite<Float<Rec, REC(FileRecInterval)>>("RecFileRecInterval"),
    ReadWrite<RecIntervals<SAMPLE(rtcm), 3, 4>>("RecRtcmInterval"),
    ReadWrite<RecIntervals<SAMPLE(rawData), 2, 2>>("RecRawInterval"),
    ReadWrite<RecIntervals<SAMPLE(nmea), 6, 8>>("RecNmeaInterval"),
    // The water-vapour interval keeps its fraction like the three below it.
    ReadWrite<Float<Rec, SAMPLE(PWV)>>("RecPWV"),
    ReadWrite<Float<Rec, SAMPLE(Iono150) + 0 * sizeof(float)>>("Rec1501"),
    ReadWrite<Float<Rec, SAMPLE(Iono150) + 1 * sizeof(float)>>("Rec1502"),
    ReadWrite<Float<Rec, SAMPLE(Iono150) + 2 * sizeof(float)>>("Rec1503"),
    ReadWrite<Float<Rec, REC(RecMaxSpace), float, Parse::Atoi>>("RecMaxSpace"),
    ReadOnly<Float<Rec, REC(RecFreeSpace)>>("RecFreeSpace"),
    ReadWrite<Number<Rec, REC(RecCircular), uint8_t>>("RecCircular"),
    ReadWrite<Number<Rec, RINEX(compress), uint8_t>>("RecRinexCompress"),
    ReadWrite<Text<Rec, RINEX(ObserverName), 20>>("RecRinexObserverName"),
    ReadWrite<Text<Rec, RINEX(AgencyName), 40>>("RecRinexAgencyName"),
    ReadWrite<Number<Rec, PUSH(Enable), uint8_t>>("RecFtpEnable"),
    ReadWrite<Text<Rec, PUSH(FtpServerAddr), 64>>("RecFtpServerAddr"),
    ReadWrite<Number<Rec, PUSH(FtpServerPort), int32_t>>("RecFtpServerPort"),
    ReadWrite<Text<Rec, PUSH(UsrName), 16>>("RecFtpUsrName"),
    ReadWrite<Text<Rec, PUSH(PassWord), 16>>("RecFtpPassWord", RowSecret),
    ReadWrite<Text<Rec, PUSH(RemotePath), 64>>("RecFtpRemotePath"),
    ReadWrite<Number<Rec, PLAN(scheduleType), int32_t>>("Rec_scheduleType"),
    ReadWrite<Number<Rec, PLAN(startTime), int32_t>>("Rec_startTime"),
    ReadWrite<Number<Rec, PLAN(duration_s), int32_t>>("Rec_duration_s"),
    ReadWrite<Number<Rec, PLAN(startTime_in_day_s), int32_t>>("Rec_startTime_in_day_s"),
};

#undef REC
#undef WIDTH
#undef PUSH
#undef RINEX
#undef SAMPLE
#undef PLAN

}  // namespace

extern const CodecTable RecChannelRows = TableOf(Rows);

}  // namespace webjni
