// Codec rows of the NTRIP forms: the five uploads to casters (NtripServerUsr
// records and their state bytes), the client that takes corrections from a
// caster, the two built-in casters (through the side copy Casters) and the
// mount points the station fetched from a caster's source table.
//
// The three passwords show as the mask and keep their stored value when the
// mask comes back. An upload's CMR intervals also set its CMR+ intervals; a
// CMR+ list later in the same form overrides them.

#include "webjni_codec_fields.h"

namespace webjni {

namespace {

constexpr Family Cfg = Family::Config;
constexpr Family Mon = Family::Monitor;
constexpr Family Upload = Family::NtripUpload;
constexpr Family Caster = Family::Caster;

#define UP(member) offsetof(NtripServerUsr, member)
#define UPWIDTH(member) sizeof(NtripServerUsr::member)
#define TRANS(member) (UP(transCfg) + offsetof(TransCfg, member))
#define ELEMENTS(member) (sizeof(TransCfg::member) / sizeof(float))
#define CLIENT(member) (offsetof(CorsConfigPara, NtripClientUsr) + offsetof(NtripClientUsr, member))
#define CLIENTWIDTH(member) sizeof(NtripClientUsr::member)
#define CASTER(member) offsetof(NtripCasterUsr, member)
#define CASTERWIDTH(member) sizeof(NtripCasterUsr::member)
#define MON(member) offsetof(CorsMonitorPara, member)

template <std::size_t Offset, int Count, int Limit, std::size_t Elements>
using UploadIntervals = Intervals<Upload, Offset, Count, Limit, Elements>;

using CmrIntervals = UploadIntervals<TRANS(rtcmCMR), 2, 2, ELEMENTS(rtcmCMR)>;
using CmrPlusIntervals = UploadIntervals<TRANS(rtcmCMRP), 2, 2, ELEMENTS(rtcmCMRP)>;

struct CmrIntoBoth {
  static void Read(CodecCall& call, std::string& out) { CmrIntervals::Read(call, out); }
  static void Write(CodecCall& call, const std::string& value) {
    CmrIntervals::Write(call, value);
    CmrPlusIntervals::Write(call, value);
  }
};

// The mount points of the last source-table fetch, each followed by '#'
// ("null" for an empty list). Read only.
struct MountPoints {
  static void Read(CodecCall& call, std::string& out) {
    const Spot spot = Locate(call, Mon, MON(SourceTable), sizeof(CorsMonitorPara::SourceTable));
    if (!spot) return;
    const char* lines = reinterpret_cast<const char*>(spot.at);
    int k = 0;
    for (; k < SourceTable_Lines && lines[k * SourceTable_LineWidth] != '\0'; ++k) {
      AppendText(out, lines + k * SourceTable_LineWidth, SourceTable_LineWidth);
      out += '#';
    }
    if (k == 0) out += "null";
  }
};

// Empties the mount-point list (whatever value comes), so that a fetch that
// ends without filling it reads as no mount points rather than the list of
// an earlier fetch. No form names it: the source-table request stores it
// just before it raises the fetch.
struct ClearMountPoints {
  static void Write(CodecCall& call, const std::string&) {
    if (const Spot spot = Locate(call, Mon, MON(SourceTable), sizeof(CorsMonitorPara::SourceTable))) {
      static const char empty[sizeof(CorsMonitorPara::SourceTable)] = {};
      Put(call, spot, empty, sizeof empty);
    }
  }
};

const CodecRow Rows[] = {
    // Uploads
    ReadWrite<Index>("NtripServeri"),
    ReadWrite<Number<Family::NtripUploadState, 0, uint8_t>>("NtripServerState"),
    ReadWrite<Number<Upload, UP(ServerEnable), uint8_t>>("NtripServerEnable"),
    ReadWrite<Number<Upload, UP(NtripVersion), uint8_t>>("NtripServerVersion"),
    ReadWrite<Number<Upload, UP(EagleMode), uint8_t>>("NtripServerEagleMode"),
    ReadWrite<Text<Upload, UP(CasterAddr), UPWIDTH(CasterAddr)>>("NtripServerCasterAddr"),
    ReadWrite<Number<Upload, UP(CasterPort), uint32_t>>("NtripServerCasterPort"),
    ReadWrite<Text<Upload, UP(UserName), UPWIDTH(UserName)>>("NtripServerUserName"),
    ReadWrite<Text<Upload, UP(UserPwd), UPWIDTH(UserPwd)>>("NtripServerUserPwd", RowSecret),
    ReadWrite<Text<Upload, UP(MountPoint), UPWIDTH(MountPoint)>>("NtripServerMountPoint"),
    ReadWrite<Number<Upload, TRANS(dataType), uint8_t>>("NtripServerDataType"),
    ReadWrite<Number<Upload, TRANS(rtcmType), uint8_t>>("NtripServerRtcmType"),
    ReadWrite<Number<Upload, TRANS(cmrType), uint8_t>>("NtripServerCmrType"),
    ReadWrite<MsmIntervals<Upload, TRANS(rtcmType), TRANS(rtcmMSM4)>>("NtripServerRtcmMsmInterval"),
    ReadWrite<UploadIntervals<TRANS(rtcmEph), 6, 6, ELEMENTS(rtcmEph)>>("NtripServerRtcmEphInterval"),
    ReadWrite<UploadIntervals<TRANS(rtcmLoc), 4, 4, ELEMENTS(rtcmLoc)>>("NtripServerRtcmLocInterval"),
    ReadWrite<CmrIntoBoth>("NtripServerRtcmCMRInterval"),
    ReadWrite<CmrPlusIntervals>("NtripServerRtcmCMRPInterval"),
    ReadWrite<UploadIntervals<TRANS(rawInterval), 2, 2, ELEMENTS(rawInterval)>>("NtripServerRtcmRawInterval"),
    ReadWrite<UploadIntervals<TRANS(nmeaInterval), 7, 7, ELEMENTS(nmeaInterval)>>("NtripServerRtcmNmeaInterval"),
    ReadWrite<Number<Upload, TRANS(rtcmVersion), uint8_t>>("NtripServerRtcmType2"),
    ReadWrite<UploadIntervals<TRANS(rtcm30Loc), 5, 5, ELEMENTS(rtcm30Loc)>>("NtripServerRtcm30LocInterval"),
    ReadWrite<UploadIntervals<TRANS(rtcm30EPH), 3, 3, ELEMENTS(rtcm30EPH)>>("NtripServerRtcm30EphInterval"),
    ReadWrite<UploadIntervals<TRANS(rtcm30MSM), 3, 3, ELEMENTS(rtcm30MSM)>>("NtripServerRtcm30MsmInterval"),

    // Client
    ReadWrite<Number<Mon, MON(NtripClientState), uint8_t>>("NtripClientState"),
    ReadWrite<Number<Cfg, CLIENT(ClientEnable), uint8_t>>("NtripClientEnable"),
    ReadWrite<Number<Cfg, CLIENT(ClientVersion), uint8_t>>("NtripClientVersion"),
    ReadWrite<Text<Cfg, CLIENT(CasterAddr), CLIENTWIDTH(CasterAddr)>>("NtripClientCasterAddr"),
    ReadWrite<Number<Cfg, CLIENT(ServerPort), uint32_t>>("NtripClientServerPort"),
    ReadWrite<Text<Cfg, CLIENT(UserName), CLIENTWIDTH(UserName)>>("NtripClientUserName"),
    ReadWrite<Text<Cfg, CLIENT(UserPwd), CLIENTWIDTH(UserPwd)>>("NtripClientUserPwd", RowSecret),
    ReadWrite<Text<Cfg, CLIENT(MountPoint), CLIENTWIDTH(MountPoint)>>("NtripClientMountPoint"),

    // Casters
    ReadWrite<Index>("NtripCasteri"),
    ReadWrite<Number<Caster, CASTER(ClientEnable), uint8_t>>("NtripCasterEnable"),
    ReadWrite<Number<Caster, CASTER(CasterPort), uint32_t>>("NtripCasterPort"),
    ReadWrite<Text<Caster, CASTER(UserName), CASTERWIDTH(UserName)>>("NtripCasterUserName"),
    ReadWrite<Text<Caster, CASTER(UserPwd), CASTERWIDTH(UserPwd)>>("NtripCasterUserPwd", RowSecret),

    // Source table
    ReadWrite<Number<Mon, MON(GetNtripSourceTable), uint8_t>>("GetNtripSourceTable"),
    ReadOnly<MountPoints>("$Get-NTRIPPoint"),
    WriteOnly<ClearMountPoints>("$Clear-NTRIPPoint"),
};

#undef UP
#undef UPWIDTH
#undef TRANS
#undef ELEMENTS
#undef CLIENT
#undef CLIENTWIDTH
#undef CASTER
#undef CASTERWIDTH
#undef MON

}  // namespace

extern const CodecTable NtripRows = TableOf(Rows);

}  // namespace webjni
