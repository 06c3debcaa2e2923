// Codec rows of the five TCP/UDP data channels (EthUsr records) and of their
// link-state bits, which the station sets while a channel is open.

#include "webjni_codec_fields.h"

namespace webjni {

namespace {

constexpr Family Tcp = Family::TcpChannel;

// Offsets inside one channel's record.
#define TCP(member) offsetof(EthUsr, member)
// tcpTransCfg is nested in EthUsr, so these offsets also count from the start of the channel's
// record and can stand beside TCP offsets in the rows.
#define TRANS(member) offsetof(EthUsr, tcpTransCfg.member)
// Divides bytes by the size of a float, so the count is right only for members that are float
// arrays.
#define ELEMENTS(member) (sizeof(TransCfg::member) / sizeof(float))

template <std::size_t Offset, int Count, int Limit, std::size_t Elements>
using TcpIntervals = Intervals<Tcp, Offset, Count, Limit, Elements>;

// The single ionosphere and water-vapour intervals: whole seconds and
// fractions alike.
template <int Element>
using IonoElement = Float<Tcp, TRANS(Iono) + Element * sizeof(float)>;

// Bit i of the link-state byte (channel i + 1 open), through the side copy.
struct LinkBit {
  // The link state is one byte, so only instances 0 to 7 name a bit in it. With any other instance
  // Read appends nothing and Write changes nothing.
  static bool Valid(const CodecCall& call) { return call.instance >= 0 && call.instance < 8; }
  static void Read(CodecCall& call, std::string& out) {
    if (Valid(call)) out += call.sv.EthLinkBits.test(static_cast<std::size_t>(call.instance)) ? '1' : '0';
  }
  // The value goes through Atoi, so "1" and "2" both set the bit, while "0", an empty value or
  // plain words clear it.
  static void Write(CodecCall& call, const std::string& value) {
    if (!Valid(call)) return;
    call.sv.EthLinkBits.set(static_cast<std::size_t>(call.instance), Atoi(value) != 0);
    // The line above changes only the side copy; this call names the same bit in the monitor
    // record. Instance 2, for example, marks bit 2, the third channel.
    MarkBit(call, Seg::Monitor, offsetof(CorsMonitorPara, EthLinkState), static_cast<unsigned>(call.instance));
  }
};

// Some rows share storage. EthEnable and EthAvailable are two names for the same byte, and EthPWV,
// Eth1501, Eth1502 and Eth1503 each write one of the floats that EthIono handles together:
// IonoElement<2> lies 8 bytes after the start of Iono. A change to such a member's type or size
// has to be made in each row that uses it.
const CodecRow Rows[] = {
    ReadWrite<Index>("Ethi"),
    ReadWrite<Number<Tcp, TCP(Available), uint8_t>>("EthEnable"),
    ReadWrite<Number<Tcp, TCP(Available), uint8_t>>("EthAvailable"),
    ReadWrite<Number<Tcp, TCP(WorkMode), uint32_t>>("EthWorkMode"),
    ReadWrite<Number<Tcp, TCP(ServerPort), uint32_t>>("EthServerPort"),
    ReadWrite<Text<Tcp, TCP(ServerAddr), sizeof(EthUsr::ServerAddr)>>("EthServerIP"),
    ReadWrite<Number<Tcp, TCP(LocalPort), uint32_t>>("EthLocalPort"),
    ReadWrite<Number<Tcp, TRANS(dataType), uint8_t>>("EthDataStreamType"),
    ReadWrite<Number<Tcp, TRANS(diffType), uint8_t>>("EthDiffType"),
    ReadWrite<Number<Tcp, TRANS(rtcmType), uint8_t>>("EthMsmType"),
    ReadWrite<MsmIntervals<Tcp, TRANS(rtcmType), TRANS(rtcmMSM4)>>("EthRtcmMsmInterval"),
    ReadWrite<TcpIntervals<TRANS(rtcmEph), 6, 12, ELEMENTS(rtcmEph)>>("EthRtcmEphInterval"),
    ReadWrite<TcpIntervals<TRANS(rtcmLoc), 4, 12, ELEMENTS(rtcmLoc)>>("EthRtcmBaseInterval"),
    ReadWrite<TcpIntervals<TRANS(rtcm2X), 4, 12, ELEMENTS(rtcm2X)>>("EthRtcm2Interval"),
    ReadWrite<TcpIntervals<TRANS(rtcmCMR), 2, 12, ELEMENTS(rtcmCMR)>>("EthCMRInterval"),
    ReadWrite<TcpIntervals<TRANS(rtcmCMRP), 2, 12, ELEMENTS(rtcmCMRP)>>("EthCMRPInterval"),
    ReadWrite<TcpIntervals<TRANS(rawInterval), 2, 12, ELEMENTS(rawInterval)>>("EthRawInterval"),
    ReadWrite<TcpIntervals<TRANS(nmeaInterval), 6, 12, ELEMENTS(nmeaInterval)>>("EthNmeaInterval"),
    ReadWrite<TcpIntervals<TRANS(timingInterval), 1, 4, ELEMENTS(timingInterval)>>("EthTimingInterval"),
    ReadWrite<TcpIntervals<TRANS(rtcm30Loc), 5, 12, ELEMENTS(rtcm30Loc)>>("EthRtcm30BaseInterval"),
    ReadWrite<TcpIntervals<TRANS(rtcm30EPH), 3, 12, ELEMENTS(rtcm30EPH)>>("EthRtcm30EphInterval"),
    ReadWrite<TcpIntervals<TRANS(rtcm30MSM), 3, 12, ELEMENTS(rtcm30MSM)>>("EthRtcm30MsmInterval"),
    ReadWrite<TcpIntervals<TRANS(Iono), 4, 4, ELEMENTS(Iono)>>("EthIono"),
    WriteOnly<IonoElement<0>>("EthPWV"),
    WriteOnly<IonoElement<1>>("Eth1501"),
    WriteOnly<IonoElement<2>>("Eth1502"),
    WriteOnly<IonoElement<3>>("Eth1503"),
    ReadWrite<LinkBit>("EthLinkState"),
};

#undef TCP
#undef TRANS
#undef ELEMENTS

}  // namespace

// A const at namespace scope is local to its source file unless declared extern. The table holds a
// pointer to Rows and a count, not a copy of the rows.
extern const CodecTable TcpChannelRows = TableOf(Rows);

}  // namespace webjni
