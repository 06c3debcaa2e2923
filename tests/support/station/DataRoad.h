#pragma once
// The station's whole data road for the end-to-end test and its benchmark:
// the GNSS module reading the board's port, five data channels (TCP and
// UDP, server and client, raw and decoded), five NTRIP uploads, the
// station's own caster, the MQTT platform fed with every RTCM 3 frame, and
// five recording channels pushing each closed file to an FTP server, built
// in the station's start-up order. Every consumer takes its filter (so the
// rate it asks for) from the tables below, so that a test knows what each
// one must receive. The caller owns the peers and says where they are
// (DataRoadPeers); a port of 0 leaves that output off. Header-only; all of
// it runs on the event-loop thread, except the threads of the FTP push's
// queues.
//
//   station_test::DataRoadPeers peers;  ... ports of the caller's peers ...
//   station_test::DataRoad road(peers, board.port());
//   ... run the loop ...
//   road.Stop();                        // before the peers go

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DataRecord.h"
#include "FtpTestServer.h"
#include "GNSS_Filter_Preset.h"
#include "GNSS_Module.h"
#include "Housekeeping.h"
#include "MQTT_Platform_DidEvozazo.h"
#include "MosquittoBroker.h"
#include "NetPeer.h"
#include "NtripCaster.h"
#include "NtripServer.h"
#include "TCPTransmission.h"
#include "Vandra_TimePoint.h"

namespace station_test {

// What one data channel is and wants.
struct RoadChannel {
  Vandra_Module::TCPTransmission::ConnectionType connection;
  Vandra_Module::TCPTransmission::DataType data;
  Vandra_Module::GNSSMessage_Filter filter;
  double epochInterval;  // seconds between the observation epochs it asks for
};

// What one NTRIP upload is and wants.
struct RoadUpload {
  Vandra_Module::NtripVersion version;
  std::string mount;
  Vandra_Module::GNSSMessage_Filter filter;
  double epochInterval;
};

// When the message being published came: the clock of the road's channel
// and upload filters for messages without a time of their own, so that a
// test's copies of those filters, fed the same messages, decide as they
// do (the steady clock read at each check differs between them by what
// the loop did in between, which a busy machine stretches).
inline double& RoadMoment() {
  static double moment = 0;
  return moment;
}
inline Vandra_Module::GNSSMessage_Filter OnRoadMoment(Vandra_Module::GNSSMessage_Filter filter) {
  filter.clock = [] { return RoadMoment(); };
  return filter;
}

// Both kinds, every socket kind, and two rates; the raw channel's filter
// decides what the board outputs for it.
inline std::vector<RoadChannel> RoadChannels() {
  using T = Vandra_Module::TCPTransmission;
  namespace P = Vandra_Module::GNSS_Filter_Preset;
  return {
      {T::TCP_Server, T::Raw_Stream, OnRoadMoment(P::DWX(1.0, 5.0)), 1.0},
      {T::TCP_Client, T::Decoded_Messages, OnRoadMoment(P::RTCM3(4, 1.0, 5.0, 60.0)), 1.0},
      {T::UDP_Server, T::Decoded_Messages, OnRoadMoment(P::RTCM3(7, 2.0, 10.0, 60.0)), 2.0},
      {T::UDP_Client, T::Decoded_Messages, OnRoadMoment(P::RTCM3(4, 2.0, 5.0, 60.0)), 2.0},
      {T::TCP_Server, T::Decoded_Messages, OnRoadMoment(P::DWX(1.0, 5.0)), 1.0},
  };
}

// Both protocol versions, MSM4 and MSM7, two rates.
inline std::vector<RoadUpload> RoadUploads() {
  namespace P = Vandra_Module::GNSS_Filter_Preset;
  using Vandra_Module::NtripVersion_1;
  using Vandra_Module::NtripVersion_2;
  return {
      {NtripVersion_1, "ROAD1", OnRoadMoment(P::RTCM3(4, 1.0, 5.0, 60.0)), 1.0},
      {NtripVersion_2, "ROAD2", OnRoadMoment(P::RTCM3(7, 1.0, 5.0, 60.0)), 1.0},
      {NtripVersion_1, "ROAD3", OnRoadMoment(P::RTCM3(4, 2.0, 10.0, 60.0)), 2.0},
      {NtripVersion_2, "ROAD4", OnRoadMoment(P::RTCM3(7, 2.0, 10.0, 60.0)), 2.0},
      {NtripVersion_2, "ROAD5", OnRoadMoment(P::RTCM3(4, 1.0, 5.0, 60.0)), 1.0},
  };
}

// Every recording channel writes RTCM 3 files (of one second in tests).
inline Vandra_Module::GNSSMessage_Filter RoadRecordFilter() {
  return Vandra_Module::GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0);
}

struct DataRoadPeers {
  int channelPorts[5] = {};  // the port a channel listens on (servers) or reaches (clients)
  int casterPort = 0;        // the station's caster
  std::string casterUser = "station";
  std::string casterPassword = "pw";
  int lastUploadPort = 0;    // the last upload's caster; 0: the station's own
  int mqttPort = 0;
  std::string mqttUser, mqttPassword;
  int ftpPort = 0;
  std::string ftpUser, ftpPassword;
  int recordFileSeconds = 1;  // each recording channel's file length

  // Free loopback ports for the channels and the caster, channel 4 aimed at
  // `udpClientTarget`, and the broker's and the FTP server's (default
  // login) places.
  static DataRoadPeers Free(int udpClientTarget, const MosquittoBroker& broker, const FtpTestServer& ftp) {
    DataRoadPeers peers;
    for (int& p : peers.channelPorts) p = FreePort();
    peers.channelPorts[3] = udpClientTarget;
    peers.casterPort = FreePort();
    peers.mqttPort = broker.port();
    peers.mqttUser = broker.user();
    peers.mqttPassword = broker.password();
    peers.ftpPort = ftp.port();
    peers.ftpUser = "station";
    peers.ftpPassword = "secret";
    return peers;
  }
};

class DataRoad {
 public:
  // The board link opens on `boardPort` before the consumers register, as at
  // start-up; nothing is read before the loop runs.
  DataRoad(const DataRoadPeers& peers, const std::string& boardPort) {
    using namespace Vandra_Module;
    auto& subscribers = module.MessagePublisher.subscribers;
    subscribers.insert(subscribers.begin(), [](GNSS_Message* m) {
      if (m != nullptr) RoadMoment() = m->arrival >= 0 ? m->arrival : Vandra::SteadySeconds();
    });
    // The platform first, as at start-up; it carries every RTCM 3 frame.
    platform.Init();
    if (peers.mqttPort != 0) {
      platform.Enable = true;
      platform.Port = peers.mqttPort;
      platform.ClientID = "ROAD01";
      platform.Username = peers.mqttUser;
      platform.Password = peers.mqttPassword;
      platform.UploadInterval = 3600;
      platform.Change();
    }
    // Short link waits, but a silence watch (ten ticks) longer than the
    // one-second gaps between the board's logs.
    module.LinkTickSeconds = 0.2;
    Startup::Subscribe_RTCM_To_Platform(module, [this](const std::string& frame) { platform.Send_RTCM(frame); });
    module.Init_Uart(boardPort, 2, 921600);

    const std::vector<RoadChannel> channelTable = RoadChannels();
    for (int i = 0; i < 5; ++i) {
      channels.emplace_back(new TCPTransmission(i + 1, &module));
      TCPTransmission& c = *channels.back();
      c.Init();
      if (peers.channelPorts[i] == 0) continue;
      c.Enable = true;
      c.Host = "127.0.0.1";
      c.Port = peers.channelPorts[i];
      c.connectionType = channelTable[i].connection;
      c.dataType = channelTable[i].data;
      c.filter = channelTable[i].filter;
      c.tcpClient.reconnect_interval = 1;
      c.Change();
    }
    const std::vector<RoadUpload> uploadTable = RoadUploads();
    for (int i = 0; i < 5; ++i) {
      uploads.emplace_back(new NtripServer(i + 1, &module));
      NtripServer& u = *uploads.back();
      u.Init();
      const int port = i == 4 && peers.lastUploadPort != 0 ? peers.lastUploadPort : peers.casterPort;
      if (port == 0) continue;
      u.Enable = true;
      u.Host = "127.0.0.1";
      u.Port = port;
      u.ntripVersion = uploadTable[i].version;
      u.MountPoint = uploadTable[i].mount;
      u.Username = peers.casterUser;
      u.Password = peers.casterPassword;
      u.filter = uploadTable[i].filter;
      u.Change();
    }
    caster.Init();
    if (peers.casterPort != 0) {
      caster.Enable = true;
      caster.Port = peers.casterPort;
      caster.Username = peers.casterUser;
      caster.Password = peers.casterPassword;
      caster.Change();
    }
    for (int i = 1; i <= 5; ++i) {
      records.emplace_back(new T820Pro_DataRecord(i, &module));
      T820Pro_DataRecord& r = *records.back();
      r.Init("", 0, 0, 0);
      r.FTP_Put_Error_Callback = [this] { ++pushAlerts; };
      if (peers.ftpPort != 0)
        r.FTPPut = {true, "127.0.0.1", peers.ftpPort, peers.ftpUser, peers.ftpPassword, "rec" + std::to_string(i)};
      r.fileType = DataRecord::RTCM3;
      r.filter = RoadRecordFilter();
      r.schedule.File_Interval = peers.recordFileSeconds;
      // Files closed, whether or not final: a file of the same minute goes
      // on in the next period, and is pushed once it is final.
      r.recorder.FileClosedEvent_Callback = [this, i, closed = r.recorder.FileClosedEvent_Callback] {
        ++closes[i - 1];
        closed();
      };
      r.Enable = true;
      r.Change();
    }
  }

  ~DataRoad() { Stop(); }
  DataRoad(const DataRoad&) = delete;
  DataRoad& operator=(const DataRoad&) = delete;

  // Every output off, the recordings' last files pushed and every push
  // ended (up to 30 s): true when none is left.
  bool Stop() {
    for (auto& r : records) {
      r->Enable = false;
      r->Change();
    }
    for (auto& u : uploads) {
      u->Enable = false;
      u->Change();
    }
    for (auto& c : channels) {
      c->Enable = false;
      c->Change();
    }
    caster.Enable = false;
    caster.Change();
    platform.Enable = false;
    platform.Change();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Vandra_Module::DataRecord::PushesRunning() != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool done = Vandra_Module::DataRecord::PushesRunning() == 0;
    // What a failing server left waiting goes.
    for (auto& r : records) {
      r->FTPPut.Enable = false;
      r->Change();
    }
    return done;
  }

  Vandra_Module::GNSS_Module module;
  Vandra_Module::MQTT_Platform_DidEvozazo platform;
  std::vector<std::unique_ptr<Vandra_Module::TCPTransmission>> channels;
  std::vector<std::unique_ptr<Vandra_Module::NtripServer>> uploads;
  Vandra_Module::NtripCaster caster;
  std::vector<std::unique_ptr<Vandra_Module::T820Pro_DataRecord>> records;
  int closes[5] = {};
  std::atomic<int> pushAlerts{0};  // raised on the push threads
};

}  // namespace station_test
