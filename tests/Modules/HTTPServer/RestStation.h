#pragma once
// The REST API over every module it serves, wired as the start-up wires it,
// for the tests that go through all routes: the GNSS module on a pty, five
// TCP/UDP channels, five NTRIP uploads, the NTRIP client, the caster on its
// port 25001, five recording channels under the sandbox's root, the copper
// link on a veth link of the sandbox as eth0 and a device identity whose
// power hooks only count. The bridge's writers are the test's own: what
// they were called with is kept, and the storage a recording channel may
// take is `spaceMB`.
//
// SANDBOX tests only (the API listens on its fixed port 6060, the caster on
// 25001); the fixture skips elsewhere. One thread, the event loop's, but
// for the power hooks, which run on one of their own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DataRecord.h"
#include "DeviceManager.h"
#include "GNSS_Module.h"
#include "NetworkInterface.h"
#include "NtripCaster.h"
#include "NtripClient.h"
#include "NtripServer.h"
#include "PtyPair.h"
#include "RestClient.h"
#include "T820Pro_HTTPServer.h"
#include "T820Pro_NetworkInterface.h"
#include "TCPTransmission.h"
#include "TempConfigFile.h"
#include "TestNetwork.h"
#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_JSON.h"
#include "Vandra_Sysroot.h"

namespace rest_test {

class RestStation : public ::testing::Test {
 protected:
  RestStation() { std::ofstream(config.path()) << "{\"HTTPServer\": {\"AccessKey\": \"" << kKey << "\"}}\n"; }

  void SetUp() override {
    using namespace Vandra_Module;
    if (!station_test::TestNetwork::Available()) GTEST_SKIP() << "runs inside tests/sandbox/run-in-sandbox";
    Vandra::AsyncStream::Signal::Block();
    Vandra::Sysroot() = station_test::TestNetwork::Root();
    ASSERT_EQ(symlink("/proc/self/net", (station_test::TestNetwork::Root() + "/proc/net").c_str()), 0);
    ASSERT_TRUE(net.Add("eth0", "lan", "10.45.0.2/24", "10.45.0.1/24"));
    ASSERT_TRUE(station_test::TestNetwork::Record("ifconfig", {"busybox", "ifconfig"}));
    ASSERT_TRUE(station_test::TestNetwork::Record("route", {"busybox", "route"}));
    ASSERT_TRUE(station_test::TestNetwork::Record("pkill", {"/usr/bin/pkill"}));
    NetworkInterface::GetAllFromSystem();
    nif.RJ45 = &NetworkInterface::Get("eth0");

    ASSERT_TRUE(pty.ok());
    GNSS_Message_Type::Init();
    gnss.LinkTickSeconds = 1000;
    gnss.Init_Uart(pty.port, 2, 921600);
    for (int i = 1; i <= 5; ++i) {
      channelObjects.emplace_back(new TCPTransmission(i, &gnss));
      channelObjects.back()->Init();
      channels.push_back(channelObjects.back().get());
      uploadObjects.emplace_back(new NtripServer(i, &gnss));
      uploadObjects.back()->Init();
      uploads.push_back(uploadObjects.back().get());
      recordObjects.emplace_back(new T820Pro_DataRecord(i, &gnss));
      ASSERT_EQ(recordObjects.back()->Init("", 0, 0, 0), 0);
      records.push_back(recordObjects.back().get());
    }
    ntripClient.Init();
    caster.Init();
    caster.Enable = true;
    caster.Change();
    ASSERT_TRUE(caster.sock.isListening());

    identity.Reboot = [this](const std::string&) { ++powerCalls; };
    identity.Shutdown = identity.Reboot;
    identity.Restore = identity.Reboot;
    api.bridge.SetStation = [this] { mirrored.push_back("station"); };
    api.bridge.StationID = [this] { mirrored.push_back("station id"); };
    api.bridge.MaskAngle = [this] { mirrored.push_back("mask angle"); };
    api.bridge.Antenna = [this](int, double) { mirrored.push_back("antenna"); };
    api.bridge.AntennaMeasurementType = [] { return 0; };
    api.bridge.RecordChannel = [this](T820Pro_DataRecord* c) {
      mirrored.push_back("record " + std::to_string(c->index));
    };
    api.bridge.RecordSpaceMB = [this](T820Pro_DataRecord*) { return spaceMB; };
    api.Init(&gnss, &nif, &channels, &records, nullptr, nullptr, &uploads, &ntripClient, &identity);
    ASSERT_TRUE(api.server.isListening());
  }
  void TearDown() override {
    api.server.close();
    caster.sock.close();
    for (Vandra_Module::TCPTransmission* t : channels) {
      t->tcpServer.close();
      t->udpServer.close();
    }
    Vandra::Sysroot().clear();
  }

  Answer Ask(const std::string& request) {
    if (!client) client = std::make_unique<Client>();
    return client->Ask(request);
  }
  Answer Get(const std::string& path) { return Ask(Request("GET", path)); }
  Answer Post(const std::string& path, const std::string& body) { return Ask(Request("POST", path, kKey, body)); }

  station_test::TempConfigFile config;
  station_test::TestNetwork net;
  station_test::PtyPair pty;
  Vandra_Module::GNSS_Module gnss;
  Vandra_Module::T820Pro_NetworkInterface nif;
  std::vector<std::unique_ptr<Vandra_Module::TCPTransmission>> channelObjects;
  std::vector<std::unique_ptr<Vandra_Module::NtripServer>> uploadObjects;
  std::vector<std::unique_ptr<Vandra_Module::T820Pro_DataRecord>> recordObjects;
  std::vector<Vandra_Module::TCPTransmission*> channels;
  std::vector<Vandra_Module::NtripServer*> uploads;
  std::vector<Vandra_Module::T820Pro_DataRecord*> records;
  Vandra_Module::NtripClient ntripClient{&gnss};
  Vandra_Module::NtripCaster caster;
  Vandra_Module::DeviceManager identity{"CORS", "1.2.3"};
  Vandra_Module::T820Pro_HTTPServerModule api;
  std::vector<std::string> mirrored;
  std::atomic<int> powerCalls{0};
  int64_t spaceMB = 100000;
  std::unique_ptr<Client> client;
  station_test::LoopTicker ticker;
};

}  // namespace rest_test
