// Start-up publication against real shared records in the sandbox's private
// IPC namespace: the segments created and loaded from the settings files,
// then the merge of identity and monitoring settings and the published
// module pointers.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DataRecord.h"
#include "FileTree.h"
#include "DeviceManager.h"
#include "GNSS_Module.h"
#include "MQTT_Platform_DidEvozazo.h"
#include "SandboxRoot.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "VandraBridge.h"
#include "VandraBridge_Publish.h"
#include "sharememory.h"
#include "shm.h"
#include "shm_accessors.h"

namespace {

using station_test::PutFile;

// The first test checks the merge against these values: the serial number must reach the identity
// object, while the station ID and HTTP port must come through unchanged. The second test sets its
// own station ID for each case.
const char kConfigSys[] =
    "[SystemInfo]\n______SerialNum=SN0042\n______SWVersion=V1.0.0\n"
    "[Station]\n______StationID=PemuGnss01\n"
    "[NetConfig]\n______IPAddr=192.168.1.10\n______HttpPort=8080\n";

// Bounded by the field's width, so a field filled to its last byte without a terminator does not
// make the read run on into the next member.
std::string Text(const char* field, std::size_t width) { return std::string(field, strnlen(field, width)); }

class StartupPublication : public station_test::SandboxRootTest {
 protected:
  void SetUp() override {
    SandboxRootTest::SetUp();
    // A fatal failure in the base set-up only returns from that function, so without this check
    // the steps below would go on without a finished sandbox.
    if (HasFatalFailure()) return;
    PutFile(At("/brimlab/test/ConfigSys.ini"), kConfigSys);
    // The settings file has to be in place by now, because the records are loaded from it here.
    ASSERT_EQ(VandraBridge_InitShareMemory(), 0);
    ASSERT_NE(shared_config, nullptr);
    ASSERT_NE(shared_monitor, nullptr);
    ASSERT_NE(shared_nmea, nullptr);

    identity.Product = "T860Pro";
    identity.Parameters["BeiDouOnly"] = true;
    identity.Firmware_Version = "V9.9.9";  // what a stale JSON section held
    platform.Enable = true;
    platform.Host = "mqtt.example.net";
    platform.Port = 8883;
    platform.ClientID = std::string(80, 'c');  // longer than its field
    platform.Username = "station";
    platform.Password = "s3cret";
    // Channel numbers start at 1 while the vectors start at 0. Both vectors keep the same order,
    // which the comparison with glo_dataRecords relies on.
    for (int i = 0; i < 5; ++i) {
      records.emplace_back(new Vandra_Module::T820Pro_DataRecord(i + 1, &gnss));
      records.back()->Observer_Name = "Observer";
      records.back()->Agency_Name = "Agency";
      pointers.push_back(records.back().get());
    }
  }

  // Parts this station lacks are passed as null or empty, and the first test expects their
  // published pointers to be null in turn.
  void Merge() {
    VandraBridge_SetToShareMemory(&platform, {}, {}, nullptr, nullptr, &gnss, pointers, nullptr, nullptr, &identity,
                                  nullptr, nullptr);
  }

  station_test::TempConfigFile config;
  // Declared before the records, which hold its address: members are destroyed in reverse order,
  // so the records go first.
  Vandra_Module::GNSS_Module gnss;
  Vandra_Module::T820Pro_DeviceManager identity{"Mainline", "V4.0.0"};
  Vandra_Module::MQTT_Platform_DidEvozazo platform;
  std::vector<std::unique_ptr<Vandra_Module::T820Pro_DataRecord>> records;
  // Borrowed from `records`, which owns the objects.
  std::vector<Vandra_Module::T820Pro_DataRecord*> pointers;
};

TEST_F(StartupPublication, MergesIdentityAndPlatformIntoTheRecordAndPublishes) {
  // A branch whose names are kept, so the observer name can be checked as unchanged at the end.
  identity.Product_Branch = "Mainline";
  Merge();

  // The identity follows the record: the version is the station's own,
  // whatever the JSON section held.
  EXPECT_EQ(identity.SN, "SN0042");
  EXPECT_EQ(identity.Firmware_Version, "V4.0.2");

  auto copy = std::make_unique<CorsConfigPara>();
  ASSERT_EQ(FirmwareReadCorsConfigPara(copy.get()), 0);
  EXPECT_EQ(copy->MQTTEnable, 1);
  EXPECT_EQ(Text(copy->MQTTHost, sizeof copy->MQTTHost), "mqtt.example.net");
  EXPECT_EQ(copy->MQTTPort, 8883);
  EXPECT_EQ(Text(copy->MQTTClientID, sizeof copy->MQTTClientID), std::string(63, 'c'));
  EXPECT_EQ(Text(copy->MQTTUsername, sizeof copy->MQTTUsername), "station");
  EXPECT_EQ(Text(copy->MQTTPassword, sizeof copy->MQTTPassword), "s3cret");
  EXPECT_EQ(Text(copy->DeviceInfo.Product, 64), "T860Pro");
  EXPECT_EQ(Text(copy->DeviceInfo.Product_Branch, 64), "Mainline");
  EXPECT_EQ(copy->DeviceInfo.BeiDouOnly, 1);
  // Fields the merge does not own stay as loaded.
  EXPECT_EQ(Text(copy->StationID, sizeof copy->StationID), "PemuGnss01");
  EXPECT_EQ(copy->HttpPort, 8080);

  EXPECT_EQ(glo_geomqtt, &platform);
  EXPECT_EQ(glo_gnss, &gnss);
  EXPECT_EQ(glo_deviceManager, &identity);
  // Compares addresses in order, so the published list must hold these very objects and not
  // copies.
  EXPECT_EQ(glo_dataRecords, pointers);
  // A model without Wi-Fi or a modem publishes them as null.
  EXPECT_EQ(glo_wifi, nullptr);
  EXPECT_EQ(glo_datacall, nullptr);
  EXPECT_EQ(glo_NetworkInterface, nullptr);
  EXPECT_EQ(glo_upgrade, nullptr);
  for (auto* record : pointers) EXPECT_EQ(record->Observer_Name, "Observer");
}

TEST_F(StartupPublication, TwoEditionsLoseTheDefaultNames) {
  struct Case {
    const char* branch;
    const char* stationId;
    bool blanked;
  };
  // Blanking the station ID takes both an edition branch and a default-looking ID. "xPemuGnss"
  // shows that the default text counts behind a leading character too, and "MyStation" that an
  // edition keeps an ID of the user's own.
  const Case cases[] = {
      {"WP57", "PemuGnss01", true},   {"Zudadi", "xPemuGnss", true}, {"WP57", "MyStation", false},
      {"Mainline", "PemuGnss01", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.branch) + " " + c.stationId);
    // An earlier case may have blanked the ID and the names, so both are set afresh before each
    // merge.
    FirmwareSetCorsStationID(c.stationId);
    for (auto* record : pointers) record->Observer_Name = record->Agency_Name = "Name";
    identity.Product_Branch = c.branch;
    Merge();
    auto copy = std::make_unique<CorsConfigPara>();
    ASSERT_EQ(FirmwareReadCorsConfigPara(copy.get()), 0);
    const std::string id = Text(copy->StationID, sizeof copy->StationID);
    // Unlike the station ID, the observer and agency names depend on the branch alone: WP57 with
    // "MyStation" keeps its ID but still loses both names.
    const bool edition = std::string(c.branch) != "Mainline";
    EXPECT_EQ(id, c.blanked ? "" : c.stationId);
    for (auto* record : pointers) {
      EXPECT_EQ(record->Observer_Name, edition ? "" : "Name");
      EXPECT_EQ(record->Agency_Name, edition ? "" : "Name");
    }
  }
}

}  // namespace
