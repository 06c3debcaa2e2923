// station_defaults: the settings the run script starts the station with,
// written alike into the settings files (ConfigSys.ini, ConfigUsr.ini) and
// the module configuration file (Config.json) under the system root
// STATIOND_SYSROOT, so that the web side's record and the modules agree:
//   - data channels 1 to 5: TCP servers on 50001 to 50005 sending the RTCM 3
//     stream (MSM4 every second, ephemerides every 5 s, station data every
//     60 s);
//   - the built-in caster on 25001, fed by NTRIP upload 1 on mount point
//     "RTCM3"; sources and clients of the caster present the user "station"
//     and the password given with --caster-password ("station" by default);
//   - with --link, the network of that interface as the system has it
//     (address, netmask, MAC address) set by hand, with the gateway given
//     by --gateway also as the DNS server, so that the station applies to
//     the link what it already holds, as on a configured device;
//   - serial outputs left at baud rate 0 at 115200;
//   - with --base, a base station at that position (latitude and longitude
//     in degrees, height in metres above the ellipsoid, the antenna's
//     mark), as an installer sets the station up where its antenna stands.
// What the files already hold otherwise stays. Runs inside the sandbox: it
// creates the configuration segment in the sandbox's own IPC namespace to
// use the settings-file writer and removes it again before it ends.
//
//   station_defaults [--caster-password TEXT] [--serial TEXT]
//                    [--link NAME --gateway ADDRESS] [--base LAT LON HEIGHT]
//
// --serial is the serial number the settings file carries (RUN000001): the
// station's start-up takes the identity's serial number from there.
//
// Exit status 0 when both files were written, 1 otherwise.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "GNSS_NMEAMessage.h"
#include "Vandra_JSON.h"
#include "Vandra_Module_Config.h"
#include "Vandra_Sysroot.h"
#include "config_store.h"
#include "sharememory.h"
#include "shm.h"

namespace {

constexpr int kFirstChannelPort = 50001;
constexpr int kCasterPort = 25001;
const char* const kMountPoint = "RTCM3";
const char* const kUploadUser = "station";

// An interface's IPv4 settings as the system holds them.
struct Link {
  std::string address, netmask;
  unsigned char mac[6] = {};
  bool hasAddress = false;
};

bool ReadLink(const std::string& name, Link& link) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
    if (at->ifa_addr == nullptr || name != at->ifa_name) continue;
    if (at->ifa_addr->sa_family == AF_INET && at->ifa_netmask != nullptr && !link.hasAddress) {
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(at->ifa_addr)->sin_addr, text, sizeof text);
      link.address = text;
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(at->ifa_netmask)->sin_addr, text, sizeof text);
      link.netmask = text;
      link.hasAddress = true;
    } else if (at->ifa_addr->sa_family == AF_PACKET) {
      const auto* packet = reinterpret_cast<sockaddr_ll*>(at->ifa_addr);
      if (packet->sll_halen == 6) std::memcpy(link.mac, packet->sll_addr, 6);
    }
  }
  freeifaddrs(list);
  return link.hasAddress;
}

// A dotted address into the record's four octets; false when it is none.
bool Octets(const std::string& text, int32_t (&octets)[4]) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address.s_addr);
  for (int i = 0; i < 4; ++i) octets[i] = bytes[i];
  return true;
}

void Fill(float* values, int count, float value) {
  for (int i = 0; i < count; ++i) values[i] = value;
}

// The RTCM 3 stream of the channels' default filter: MSM4, ephemerides and
// station data, as the record's transfer block describes it.
void Rtcm3(TransCfg& t) {
  t.dataType = 1;     // differential corrections
  t.diffType = 3;     // RTCM 3.2
  t.rtcmType = 4;     // MSM4
  t.rtcmVersion = 3;  // RTCM 3.2 groups for an upload
  Fill(t.rtcmMSM4, 6, 1.0f);
  Fill(t.rtcmEph, 12, 5.0f);
  Fill(t.rtcmLoc, 16, 60.0f);
}

void Text(char* field, std::size_t width, const std::string& value) {
  std::memset(field, 0, width);
  std::strncpy(field, value.c_str(), width - 1);
}

// A plain holder of the module configuration file.
class SettingsFile : public Vandra::Module_Config {
 public:
  SettingsFile() : Vandra::Module("station_defaults", 0) {}
  void SaveJson(Vandra::JSON&) override {}
  void LoadJson(Vandra::JSON&) override {}
};

// A base station's position: latitude, longitude (degrees), height.
struct Base {
  double latitude = 0, longitude = 0, height = 0;
};

bool WriteModuleFile(const std::string& casterPassword, const Link* link, const std::string& gateway,
                     const Base* base) {
  SettingsFile file;
  Vandra::JSON document = file.LoadAllFromFile();
  if (document.IsNull()) document = Vandra::JSON(Vandra::JSON::Object);
  for (int index = 1; index <= 5; ++index) {
    Vandra::JSON& channel = document["TCPTransmission-" + std::to_string(index)];
    channel["Enable"] = true;
    channel["Host"] = "127.0.0.1";
    channel["Port"] = kFirstChannelPort + index - 1;
    channel["connectionType"] = 1;  // TCP server
    channel["dataType"] = 0;        // decoded messages by filter
    // Without a filter the channel takes its RTCM 3 default.
  }
  Vandra::JSON& upload = document["NtripServer-1"];
  upload["Enable"] = true;
  upload["Host"] = "127.0.0.1";
  upload["Port"] = kCasterPort;
  upload["ntripVersion"] = 1;
  upload["MountPoint"] = kMountPoint;
  upload["Username"] = kUploadUser;
  upload["Password"] = casterPassword;
  if (link != nullptr) {
    Vandra::JSON& ipv4 = document["NetworkInterface"]["RJ45"]["IPv4"];
    ipv4["Method"] = 3;  // manual
    ipv4["Address"] = link->address;
    ipv4["Netmask"] = link->netmask;
    ipv4["Gateway"] = gateway;
    ipv4["DNSServer1"] = gateway;
  }
  if (base != nullptr) {
    Vandra::JSON& station = document["Station"];
    station["mode"] = 2;  // base
    station["latitude"] = base->latitude;
    station["longitude"] = base->longitude;
    station["altitude"] = base->height;
  }
  Vandra::JSON& caster = document["NtripCaster"];
  caster["Enable"] = true;
  caster["Port"] = kCasterPort;
  caster["Username"] = kUploadUser;
  caster["Password"] = casterPassword;
  return file.SaveAllToFile(document);
}

}  // namespace

int main(int argc, char** argv) {
  std::string casterPassword = "station";
  std::string serial = "RUN000001";
  std::string linkName, gateway;
  Base base;
  bool haveBase = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--caster-password") == 0 && i + 1 < argc) {
      casterPassword = argv[++i];
    } else if (std::strcmp(argv[i], "--serial") == 0 && i + 1 < argc) {
      serial = argv[++i];
    } else if (std::strcmp(argv[i], "--link") == 0 && i + 1 < argc) {
      linkName = argv[++i];
    } else if (std::strcmp(argv[i], "--gateway") == 0 && i + 1 < argc) {
      gateway = argv[++i];
    } else if (std::strcmp(argv[i], "--base") == 0 && i + 3 < argc) {
      char* end[3] = {nullptr, nullptr, nullptr};
      base.latitude = std::strtod(argv[i + 1], &end[0]);
      base.longitude = std::strtod(argv[i + 2], &end[1]);
      base.height = std::strtod(argv[i + 3], &end[2]);
      for (int k = 0; k < 3; ++k)
        if (end[k] == argv[i + 1 + k] || *end[k] != '\0') {
          std::fprintf(stderr, "station_defaults: --base takes latitude, longitude and height as numbers\n");
          return 2;
        }
      if (!(std::fabs(base.latitude) <= 90 && std::fabs(base.longitude) <= 180 && std::isfinite(base.height))) {
        std::fprintf(stderr, "station_defaults: --base takes a latitude within 90 and a longitude within 180 degrees\n");
        return 2;
      }
      haveBase = true;
      i += 3;
    } else {
      std::fprintf(stderr,
                   "usage: station_defaults [--caster-password TEXT] [--serial TEXT] [--link NAME --gateway ADDRESS]"
                   " [--base LAT LON HEIGHT]\n");
      return 2;
    }
  }
  Link link;
  int32_t gatewayOctets[4] = {};
  if (!linkName.empty() || !gateway.empty()) {
    if (linkName.empty() || !Octets(gateway, gatewayOctets)) {
      std::fprintf(stderr, "station_defaults: --link and --gateway go together, the gateway a dotted IPv4 address\n");
      return 2;
    }
    if (!ReadLink(linkName, link)) {
      std::fprintf(stderr, "station_defaults: %s has no IPv4 address\n", linkName.c_str());
      return 1;
    }
  }
  const char* root = std::getenv("STATIOND_SYSROOT");
  if (root == nullptr || *root == '\0') {
    std::fprintf(stderr, "station_defaults: STATIOND_SYSROOT is not set; it writes only into a system root\n");
    return 1;
  }
  Vandra::Sysroot() = root;
  Vandra::Module_Config::Dafault_Filename() = Vandra::SysPath("/home/root/Vandra/Config/Config.json");

  if (!WriteModuleFile(casterPassword, linkName.empty() ? nullptr : &link, gateway, haveBase ? &base : nullptr)) {
    std::fprintf(stderr, "station_defaults: the module configuration file was not written\n");
    return 1;
  }

  FirmwareCreatConfigShareMemory();
  config_Read();
  CorsConfigPara& config = *shared_config;
  Text(config.SerialNum, sizeof config.SerialNum, serial);
  if (!linkName.empty()) {
    config.AutoGetIP = 0;
    Octets(link.address, config.IPAddr);
    Octets(link.netmask, config.SubNetMask);
    std::memcpy(config.GateWay, gatewayOctets, sizeof config.GateWay);
    std::memcpy(config.DnsServer1, gatewayOctets, sizeof config.DnsServer1);
    for (int i = 0; i < 6; ++i) config.MACAddr[i] = link.mac[i];
    Text(config.DeviceName, sizeof config.DeviceName, linkName);
    if (config.MTU <= 0) config.MTU = 1500;
  }
  // A device leaves the factory with its serial outputs at a real rate; a
  // zero here would have the board told "COM COM1 0", which it refuses.
  for (tag_SerialPortConfig& port : config.COM)
    if (port.Baudrate <= 0) port.Baudrate = 115200;
  for (int i = 0; i < 5; ++i) {
    EthUsr& channel = config.EthUsr[i];
    channel.Available = 1;
    channel.WorkMode = 1;  // TCP server
    channel.LocalPort = kFirstChannelPort + i;
    Text(channel.ServerAddr, sizeof channel.ServerAddr, "127.0.0.1");
    Rtcm3(channel.tcpTransCfg);
  }
  if (haveBase) {
    // The web side's record of the same base: ddmm.mmmm and hemispheres.
    using Vandra_Module::GNSS_GPGGAMessage;
    config.WorkMode = 1;     // base
    config.StationMode = 1;  // started by hand
    StationCoordinates& at = config.StationPosition;
    at.Latitude = GNSS_GPGGAMessage::To_GGA_degree(std::fabs(base.latitude));
    at.LatDirection = base.latitude < 0 ? 'S' : 'N';
    at.Longitude = GNSS_GPGGAMessage::To_GGA_degree(std::fabs(base.longitude));
    at.LonDirection = base.longitude < 0 ? 'W' : 'E';
    at.Elevation = base.height;
    at.Available = 1;
  }
  NtripServerUsr& upload = config.NtripServerUsr[0];
  upload.ServerEnable = 1;
  upload.NtripVersion = 0;  // NTRIP 1.0
  Text(upload.CasterAddr, sizeof upload.CasterAddr, "127.0.0.1");
  upload.CasterPort = kCasterPort;
  Text(upload.UserName, sizeof upload.UserName, kUploadUser);
  Text(upload.UserPwd, sizeof upload.UserPwd, casterPassword);
  Text(upload.MountPoint, sizeof upload.MountPoint, kMountPoint);
  Rtcm3(upload.transCfg);
  NtripCasterUsr& caster = config.NtripCasterUsr[0];
  caster.ClientEnable = 1;
  caster.CasterPort = kCasterPort;
  Text(caster.UserName, sizeof caster.UserName, kUploadUser);
  Text(caster.UserPwd, sizeof caster.UserPwd, casterPassword);
  const int written = config_Write();
  if (written != 0) std::fprintf(stderr, "station_defaults: the settings files were not written whole (%d)\n", written);
  std::fflush(stdout);
  // Removes the segment and ends the process; the station makes its own.
  if (written != 0) std::exit(1);
  FirmwareDeleteConfigShareMemory();
  return 0;
}
