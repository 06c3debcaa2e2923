// The plain functions through which the older code base reaches the
// modules: board commands, RTCM frames to a real
// broker (Debian's mosquitto), the FTP error flag and the identity and link
// queries. The published pointers are set as the start-up merge sets them.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "DeviceManager.h"
#include "GNSSFrames.h"
#include "BoardQueueTest.h"
#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "LogCapture.h"
#include "LoopTestSupport.h"
#include "LoopbackTools.h"
#include "MQTT_Platform_DidEvozazo.h"
#include "MosquittoBroker.h"
#include "T820Pro_NetworkInterface.h"
#include "VandraBridge.h"
#include "VandraBridge_C.h"
#include "Vandra_AsyncStream_IO.h"

namespace {

class PlainFunctions : public station_test::BoardQueueTest {
 protected:
  void TearDown() override {
    BoardQueueTest::TearDown();
    glo_geomqtt = nullptr;
    glo_deviceManager = nullptr;
    glo_NetworkInterface = nullptr;
  }
};

TEST_F(PlainFunctions, BoardCommandsAreTakenLiterallyAndLineBreaksInsideAreRefused) {
  struct Case {
    const char* text;
    const char* queued;  // null: refused
  };
  const Case cases[] = {
      {"log com1 gpgga ontime 1", "log com1 gpgga ontime 1\r\n"},
      {"set %d %s 100%", "set %d %s 100%\r\n"},                 // never a format
      {"interfacemode com1 auto auto on\r\n", "interfacemode com1 auto auto on\r\n"},  // fixed commands carry one
      {"smooth 20\n", "smooth 20\r\n"},
      {"fix none\r\nreset", nullptr},
      {"fix none\nfreset", nullptr},
      {"log\rversion", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    gnss.gnssIO->commandQueue.clear();
    station_test::LogCapture log;
    VandraBridge_gnssModule_SendCommand(c.text);
    if (c.queued != nullptr) {
      EXPECT_EQ(Queue(), std::vector<std::string>{c.queued});
    } else {
      EXPECT_TRUE(Queue().empty());
      EXPECT_FALSE(log.Lines().empty()) << "a refusal is logged";
    }
  }
  // Without a receiver module nothing happens, and a null text is ignored.
  glo_gnss = nullptr;
  VandraBridge_gnssModule_SendCommand("reset");
  glo_gnss = &gnss;
  VandraBridge_gnssModule_SendCommand(nullptr);
}

TEST_F(PlainFunctions, RtcmFramesReachThePlatformOnlyWhileEnabled) {
  const std::string frame = station_test::RTCM3Frame(station_test::RTCM3Payload(1077, 40));
  Vandra_Bridge_MQTT_Send_RTCM(frame);  // no platform module: dropped

  station_test::MosquittoBroker broker;
  ASSERT_TRUE(broker.ok()) << broker.Log();
  auto sub = broker.Subscribe("$dp", 2);
  ASSERT_NE(sub, nullptr) << broker.Log();

  Vandra_Module::MQTT_Platform_DidEvozazo platform;
  platform.Init();  // disabled by default
  glo_geomqtt = &platform;
  const std::string disabledFrame = station_test::RTCM3Frame(station_test::RTCM3Payload(1005, 19));
  Vandra_Bridge_MQTT_Send_RTCM(disabledFrame);

  station_test::PointPlatformAt(platform, broker);
  platform.Change();  // one status point at once
  Vandra_Bridge_MQTT_Send_RTCM(frame);
  ASSERT_TRUE(station_test::RunChild(*sub, 30));
  EXPECT_EQ(sub->ExitCode(), 0) << sub->Output();

  // Two payloads, one hex line each: the status point and the enabled
  // frame, which travels at the end of its type-3 payload.
  const std::string hex = station_test::LowerHex(frame);
  const std::string disabledHex = station_test::LowerHex(disabledFrame);
  std::string out = sub->Output();
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(out.find(hex + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(disabledHex), std::string::npos) << out;
}

TEST_F(PlainFunctions, FlagIdentityAndLinkQueries) {
  // The FTP error flag: raised by a failed push, cleared by the mail thread.
  EXPECT_EQ(Vandra_Bridge_FTP_Error_Flag_Get(), 0);
  VandraBridge_FTP_Error_Flag_Set_Error();
  EXPECT_EQ(Vandra_Bridge_FTP_Error_Flag_Get(), 1);
  Vandra_Bridge_FTP_Error_Flag_Set(0);
  EXPECT_EQ(Vandra_Bridge_FTP_Error_Flag_Get(), 0);

  EXPECT_EQ(VandraBridge_GNSSModule_Get_Uart_fd(), gnss.gnssIO->fd);
  EXPECT_GE(VandraBridge_GNSSModule_Get_Uart_fd(), 0);

  // Without the modules the queries answer "no" and the actions do nothing.
  EXPECT_EQ(VandraBridge_isT860Pro(), 0);
  EXPECT_EQ(Vandra_Bridge_MobileMonitor_Connected(), 0);
  Vandra_Bridge_NetworkInterface_ForceTo("Mobile");
  glo_gnss = nullptr;
  EXPECT_EQ(VandraBridge_GNSSModule_Get_Uart_fd(), -1);
  Vandra_Bridge_GNSSModule_SetUpgradePort();
  glo_gnss = &gnss;

  Vandra_Module::T820Pro_DeviceManager identity("Mainline", "V4.0.2");
  glo_deviceManager = &identity;
  for (const char* product : {"T860Pro", "BD-T860Pro", "T820ProIII", "t860pro"}) {
    identity.Product = product;
    EXPECT_EQ(VandraBridge_isT860Pro(), std::string(product).find("T860Pro") != std::string::npos ? 1 : 0) << product;
  }

  Vandra_Module::T820Pro_NetworkInterface network;
  glo_NetworkInterface = &network;
  network.Mobile_Reachable = true;
  EXPECT_EQ(Vandra_Bridge_MobileMonitor_Connected(), 1);
  network.Mobile_Reachable = false;
  EXPECT_EQ(Vandra_Bridge_MobileMonitor_Connected(), 0);
}

}  // namespace
