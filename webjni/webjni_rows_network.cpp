// Codec rows of the network, port, e-mail, identity and mode forms: the two
// Ethernet interfaces and the IPv6 settings of eth0, the web and FTP server
// ports, the e-mail alerts, the device identity and the system switches.
//
// The interface form writes all three interfaces through seven shared names
// (AutoGetIP, IPAddr, ...); IPTypeFlag, earlier in the same list, chooses
// which one they store into. Reading uses a name of its own per interface.

#include "webjni_codec_fields.h"

namespace webjni {

namespace {

constexpr Family Cfg = Family::Config;

#define CFG(member) offsetof(CorsConfigPara, member)
#define WIDTH(member) sizeof(CorsConfigPara::member)

// The interface that the shared names store into: 1 eth0, 2 IPv6 of eth0,
// 3 eth1; any other value stores nothing.
struct IpType {
  static void Write(CodecCall& call, const std::string& value) { call.ipType = Atoi(value); }
};

template <class Eth0, class Eth0V6, class Eth1>
struct ByIpType {
  static void Read(CodecCall& call, std::string& out) { Eth0::Read(call, out); }
  static void Write(CodecCall& call, const std::string& value) {
    switch (call.ipType) {
      case 1: Eth0::Write(call, value); break;
      case 2: Eth0V6::Write(call, value); break;
      case 3: Eth1::Write(call, value); break;
      default: break;
    }
  }
};

using V6 = LocalNet6Config;
#define V6AT(member) (CFG(LocalNet6) + offsetof(V6, member))

// The serial number fills 14 of its 15 bytes; a 15th character would belong
// to no one.
struct SerialNumber {
  using Field = Text<Cfg, CFG(SerialNum), WIDTH(SerialNum)>;
  static void Read(CodecCall& call, std::string& out) {
    if (const Spot spot = Locate(call, Cfg, CFG(SerialNum), WIDTH(SerialNum)))
      AppendText(out, reinterpret_cast<const char*>(spot.at), WIDTH(SerialNum) - 1);
  }
  static void Write(CodecCall& call, const std::string& value) { Field::Write(call, value); }
};

const CodecRow Rows[] = {
    // Interfaces
    WriteOnly<IpType>("IPTypeFlag"),
    ReadWrite<ByIpType<Number<Cfg, CFG(AutoGetIP), uint8_t>, Number<Cfg, CFG(AutoGetIPV6), uint8_t>,
                       Number<Cfg, CFG(Eth1AutoGetIP), uint8_t>>>("AutoGetIP"),
    ReadWrite<ByIpType<Dotted<Cfg, CFG(IPAddr)>, Ipv6<Cfg, V6AT(IPV6Addr)>, Dotted<Cfg, CFG(Eth1IPAddr)>>>("IPAddr"),
    ReadWrite<ByIpType<Dotted<Cfg, CFG(SubNetMask)>, Number<Cfg, V6AT(MaskLen), uint8_t>,
                       Dotted<Cfg, CFG(Eth1SubNetMask)>>>("SubNetMask"),
    ReadWrite<ByIpType<Dotted<Cfg, CFG(GateWay)>, Ipv6<Cfg, V6AT(GateWay)>, Dotted<Cfg, CFG(Eth1GateWay)>>>("GateWay"),
    ReadWrite<ByIpType<Dotted<Cfg, CFG(DnsServer1)>, Ipv6<Cfg, V6AT(DnsServer1)>, Dotted<Cfg, CFG(Eth1DnsServer1)>>>(
        "DnsServer1"),
    ReadWrite<ByIpType<Dotted<Cfg, CFG(DnsServer2)>, Ipv6<Cfg, V6AT(DnsServer2)>, Dotted<Cfg, CFG(Eth1DnsServer2)>>>(
        "DnsServer2"),
    ReadWrite<ByIpType<Text<Cfg, CFG(DeviceName), WIDTH(DeviceName)>, Text<Cfg, V6AT(DeviceName), 16>,
                       Text<Cfg, CFG(Eth1DeviceName), WIDTH(Eth1DeviceName)>>>("DeviceName"),
    ReadWrite<Number<Cfg, CFG(MTU), uint32_t>>("MTU"),
    ReadOnly<Number<Cfg, CFG(Eth1AutoGetIP), uint8_t>>("Eth1AutoGetIP"),
    ReadOnly<Dotted<Cfg, CFG(Eth1IPAddr)>>("Eth1IPAddr"),
    ReadOnly<Dotted<Cfg, CFG(Eth1SubNetMask)>>("Eth1SubNetMask"),
    ReadOnly<Dotted<Cfg, CFG(Eth1GateWay)>>("Eth1GateWay"),
    ReadOnly<Dotted<Cfg, CFG(Eth1DnsServer1)>>("Eth1DnsServer1"),
    ReadOnly<Dotted<Cfg, CFG(Eth1DnsServer2)>>("Eth1DnsServer2"),
    ReadOnly<Text<Cfg, CFG(Eth1DeviceName), WIDTH(Eth1DeviceName)>>("Eth1DeviceName"),
    ReadOnly<Number<Cfg, CFG(AutoGetIPV6), uint8_t>>("IPv6AutoGet"),
    ReadOnly<Ipv6<Cfg, V6AT(IPV6Addr)>>("IPv6Addr"),
    ReadOnly<Number<Cfg, V6AT(MaskLen), uint8_t>>("IPv6MaskLen"),
    ReadOnly<Ipv6<Cfg, V6AT(GateWay)>>("IPv6GateWay"),
    ReadOnly<Ipv6<Cfg, V6AT(DnsServer1)>>("IPv6DnsServer1"),
    ReadOnly<Ipv6<Cfg, V6AT(DnsServer2)>>("IPv6DnsServer2"),
    ReadOnly<Text<Cfg, V6AT(DeviceName), 16>>("IPv6DeviceName"),

    // Ports and e-mail alerts
    ReadWrite<Number<Cfg, CFG(HttpPort), uint32_t>>("HttpPort"),
    ReadWrite<Number<Cfg, CFG(FtpPort), uint32_t>>("FtpPort"),
    ReadWrite<Number<Cfg, CFG(FtpLoginMode), int32_t>>("anoLogin"),
    ReadWrite<Number<Cfg, CFG(Mail.Enable), uint8_t>>("MailEnable"),
    ReadWrite<Text<Cfg, CFG(Mail.MailServerAddress), 64>>("MailServerAddress"),
    ReadWrite<Number<Cfg, CFG(Mail.ServerPort), int32_t>>("MailServerPort"),
    ReadWrite<Text<Cfg, CFG(Mail.MailFrom), 64>>("MailFrom"),
    ReadWrite<Text<Cfg, CFG(Mail.MailPwd), 32>>("MailPwd", RowSecret),
    ReadWrite<Group<Cfg, CFG(Mail.MailContent)>>("MailContent"),
    ReadWrite<Text<Cfg, CFG(Mail.Mail2Usr1), 64>>("Mail2Usr1"),
    ReadWrite<Text<Cfg, CFG(Mail.Mail2Usr2), 64>>("Mail2Usr2"),
    ReadWrite<Text<Cfg, CFG(Mail.Mail2Usr3), 64>>("Mail2Usr3"),

    // Identity and system switches
    ReadWrite<SerialNumber>("SerialNum"),
    ReadWrite<Text<Cfg, CFG(HWVersion), WIDTH(HWVersion)>>("HWVersion"),
    ReadWrite<Text<Cfg, CFG(SWVersion), WIDTH(SWVersion)>>("SWVersion"),
    ReadWrite<Mac<Cfg, CFG(MACAddr), MacText::Padded>>("MACAddr"),
    ReadWrite<Number<Cfg, CFG(WorkMode), uint32_t>>("WorkMode"),
    ReadWrite<Number<Cfg, CFG(PPSEnable), uint8_t>>("PPSEnable"),
    ReadWrite<Number<Cfg, CFG(EventEnable), uint8_t>>("EventEnable"),
    ReadWrite<Number<Cfg, CFG(ExtClkEnable), uint8_t>>("ExtClkEnable"),
    ReadOnly<Text<Cfg, CFG(DeviceInfo.Product), 64>>("Product"),
    ReadOnly<Text<Cfg, CFG(DeviceInfo.Product_Branch), 64>>("Product_Branch"),
    ReadOnly<Number<Cfg, CFG(DeviceInfo.BeiDouOnly), int32_t>>("BeiDouOnly"),
    ReadWrite<Text<Family::Monitor, offsetof(CorsMonitorPara, QBoardVersion), 24>>("QBoardversion"),
};

#undef CFG
#undef WIDTH
#undef V6AT

}  // namespace

extern const CodecTable NetworkRows = TableOf(Rows);

}  // namespace webjni
