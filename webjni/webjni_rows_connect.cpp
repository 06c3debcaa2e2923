// Codec rows of the connectivity forms: the mobile modem's status, the
// dial-up settings, the network check by ping, the Wi-Fi access point and
// station settings, the cloud link, the MQTT link and the FTP test request.
//
// Dial-up: operators 1 to 3 have fixed access points and logins, which the
// form shows whatever is stored (operator 3's login is a setting of the
// library, webjni_settings.h); a store always keeps what the form sent.
//
// FTP test: the form raises the request flag and names the server; the
// station runs the test and clears the flag. The port has one byte, so a
// port above 255 refuses the whole form rather than testing another port.

#include "webjni_codec_fields.h"
#include "webjni_settings.h"

namespace webjni {

namespace {

constexpr Family Cfg = Family::Config;
constexpr Family Mon = Family::Monitor;

#define CFG(member) offsetof(CorsConfigPara, member)
#define WIDTH(member) sizeof(CorsConfigPara::member)
#define MODEM(member) (offsetof(CorsMonitorPara, EC20Status) + offsetof(EC20Status, member))
#define DIAL(member) (CFG(PPPDial) + offsetof(PPPDialConfig, member))
#define WIFI(member) (CFG(Wifi) + offsetof(WifiCfg, member))
#define CLOUD(member) (CFG(Halvacore) + offsetof(HalvacoreCfgInfo, member))
#define FTPTEST(member) offsetof(CorsMonitorPara, member)

enum class Login : uint8_t { Apn, Account, Password };

// A dial-up text: the operator's fixed value for labels 1 to 3, else the
// stored text.
template <Login L>
struct DialText {
  static constexpr std::size_t Offset = L == Login::Apn ? DIAL(APN) : L == Login::Account ? DIAL(UserName) : DIAL(PassWord);
  using Stored = Text<Cfg, Offset, 32>;
  static void Read(CodecCall& call, std::string& out) {
    const Spot label = Locate(call, Cfg, DIAL(OperatorLable), 1);
    if (!label) return;
    switch (*label.at) {
      case 1: out += L == Login::Apn ? "cmnet" : ""; return;
      case 2: out += L == Login::Apn ? "3GNET" : ""; return;
      case 3: {
        if (L == Login::Apn) {
          out += "ctlte";
          return;
        }
        const DialLogin login = OperatorThreeLogin();
        const std::string& text = L == Login::Account ? login.account : login.password;
        AppendText(out, text.c_str(), text.size());
        return;
      }
      default: Stored::Read(call, out);
    }
  }
  static void Write(CodecCall& call, const std::string& value) { Stored::Write(call, value); }
};

// A switch shown and stored as 0 or 1, whatever other value it holds or is
// given.
template <std::size_t Offset>
struct OnOff {
  static void Read(CodecCall& call, std::string& out) {
    if (const Spot spot = Locate(call, Cfg, Offset, 1)) out += *spot.at != 0 ? '1' : '0';
  }
  static void Write(CodecCall& call, const std::string& value) {
    if (const Spot spot = Locate(call, Cfg, Offset, 1)) {
      const uint8_t stored = Atoi(value) != 0 ? 1 : 0;
      Put(call, spot, &stored, 1);
    }
  }
};

// The FTP test request flag: any value raises it.
struct TestRequest {
  static void Write(CodecCall& call, const std::string&) {
    if (const Spot spot = Locate(call, Mon, FTPTEST(FTPTestFlag), 1)) {
      const uint8_t raised = 1;
      Put(call, spot, &raised, 1);
    }
  }
};

struct TestPort {
  using Stored = Number<Mon, FTPTEST(FTPTestPort), uint8_t>;
  static bool Accepts(const std::string& value) {
    const int port = Atoi(value);
    return port >= 0 && port <= 255;
  }
  static void Write(CodecCall& call, const std::string& value) { Stored::Write(call, value); }
};

const CodecRow Rows[] = {
    // Modem status
    ReadWrite<Number<Mon, MODEM(EC20sqValue), uint8_t>>("EC20sqValue"),
    ReadWrite<Text<Mon, MODEM(EC20Name), 8>>("EC20Name"),
    ReadWrite<Text<Mon, MODEM(EC20IMEI), 16>>("EC20IMEI"),
    ReadWrite<Text<Mon, MODEM(EC20simIMSI), 16>>("EC20simIMSI"),
    ReadWrite<Number<Mon, MODEM(EC20simStatus), uint8_t>>("EC20simStatus"),
    ReadWrite<Number<Mon, MODEM(EC20netRegStatus), uint8_t>>("EC20netRegStatus"),
    ReadWrite<Text<Mon, MODEM(EC20linkType), 16>>("EC20linkType"),
    ReadWrite<Number<Mon, MODEM(EC20dialStatus), uint8_t>>("EC20dialStatus"),
    ReadWrite<Dotted<Mon, MODEM(EC20IpAddr)>>("EC20IpAddr"),

    // Dial-up and network check
    ReadWrite<Number<Cfg, DIAL(Enable), uint8_t>>("PPPEnable"),
    ReadWrite<Number<Cfg, DIAL(AutoReboot), uint8_t>>("PPPAutoReboot"),
    ReadWrite<Number<Cfg, DIAL(OperatorLable), uint8_t>>("PPPOperatorLable"),
    ReadWrite<DialText<Login::Apn>>("PPPAPN"),
    ReadWrite<DialText<Login::Account>>("PPPUserName"),
    ReadWrite<DialText<Login::Password>>("PPPPassWord", RowSecret),
    ReadWrite<Number<Cfg, CFG(PppNetEnable), uint8_t>>("isUse"),
    ReadWrite<Dotted<Cfg, CFG(PppNetIpAddr)>>("ip"),

    // Wi-Fi
    ReadWrite<Number<Cfg, WIFI(workMode), uint8_t>>("WifiWorkMode"),
    ReadWrite<Mac<Cfg, WIFI(MACAddr), MacText::Plain>>("WifiMac"),
    ReadWrite<Text<Cfg, WIFI(localSSID), 32>>("WifiSsid"),
    ReadWrite<Text<Cfg, WIFI(passWord), 16>>("WifiApPassw", RowSecret),
    ReadWrite<Dotted<Cfg, WIFI(ipAddr)>>("WifiApIp"),
    ReadWrite<Number<Cfg, WIFI(WifiStaDhcp), uint8_t>>("WifiStaDhcp"),
    ReadWrite<Text<Cfg, WIFI(WifiStaSsid), 32>>("WifiStaSsid"),
    ReadWrite<Text<Cfg, WIFI(WifiStaPassw), 19>>("WifiStaPassw", RowSecret),
    ReadWrite<Dotted<Cfg, WIFI(WifiStaIp)>>("WifiStaIp"),
    ReadWrite<Dotted<Cfg, WIFI(WifiStaMask)>>("WifiStaMask"),
    ReadWrite<Dotted<Cfg, WIFI(WifiStaGW)>>("WifiStaGW"),
    ReadWrite<Number<Cfg, WIFI(WifiStaIsVAp), uint8_t>>("WifiStaIsVAp"),
    ReadWrite<Dotted<Cfg, WIFI(WifiStaVApIP)>>("WifiStaVApIP"),
    ReadWrite<Text<Cfg, WIFI(WifiStaVApPassw), 16>>("WifiStaVApPassw", RowSecret),

    // Cloud link and MQTT
    ReadWrite<Number<Cfg, CLOUD(enable), int32_t>>("HalvacoreEnable"),
    ReadWrite<Text<Cfg, CLOUD(ServerIP), 64>>("HalvacoreIP"),
    ReadWrite<Number<Cfg, CLOUD(ServerPort), int32_t>>("HalvacorePort"),
    ReadWrite<OnOff<CFG(MQTTEnable)>>("MQTTEnable"),
    // The host field is 67 bytes wide: a host the station stored at full
    // length reads, and writes back, whole.
    ReadWrite<Text<Cfg, CFG(MQTTHost), WIDTH(MQTTHost)>>("MQTTHost"),
    ReadWrite<Number<Cfg, CFG(MQTTPort), int32_t>>("MQTTPort"),
    ReadWrite<Text<Cfg, CFG(MQTTClientID), WIDTH(MQTTClientID)>>("MQTTClientID"),
    ReadWrite<Text<Cfg, CFG(MQTTUsername), WIDTH(MQTTUsername)>>("MQTTUsername"),
    ReadWrite<Text<Cfg, CFG(MQTTPassword), WIDTH(MQTTPassword)>>("MQTTPassword", RowSecret),

    // FTP test request (write only)
    WriteOnly<TestRequest>("FTPTestFlag"),
    WriteOnly<Text<Mon, FTPTEST(FTPTestHost), 128>>("FTPTestHost"),
    WriteOnly<TestPort>("FTPTestPort"),
    WriteOnly<Text<Mon, FTPTEST(FTPTestUsername), 128>>("FTPTestUsername"),
    WriteOnly<Text<Mon, FTPTEST(FTPTestPassword), 128>>("FTPTestPassword"),
};

#undef CFG
#undef WIDTH
#undef MODEM
#undef DIAL
#undef WIFI
#undef CLOUD
#undef FTPTEST

}  // namespace

extern const CodecTable ConnectivityRows = TableOf(Rows);

}  // namespace webjni
