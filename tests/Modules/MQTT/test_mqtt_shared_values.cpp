// The reporter's values from the shared records, with the segments created
// as start-up does (fixed keys: in the sandbox's private IPC namespace).

#include <gtest/gtest.h>

#include <cstring>

#include "MQTT_Platform_DidEvozazo.h"
#include "sharememory.h"
#include "shm_accessors.h"

using Vandra_Module::MQTT_Geo_RTU_Values;
using Vandra_Module::MQTT_Platform_DidEvozazo;

TEST(MqttSharedValues, TemperatureBatterySignalAndVersion) {
  ASSERT_EQ(FirmwareCreatConfigShareMemory(), 0);
  ASSERT_EQ(FirmwareCreatMonitorShareMemory(), 0);
  ASSERT_EQ(FirmwareSetCorsTemperature(38), 0);
  ASSERT_EQ(FirmwareSetCorsBatteryPower(76), 0);
  std::strcpy(shared_config->SWVersion, "V4.0.2");

  struct Case {
    int signal;   // the modem's signal quality byte
    int reported; // -1: left out
  };
  for (const Case& c : {Case{23, 23}, Case{1, 1}, Case{31, 31}, Case{0, -1}, Case{99, -1}}) {
    EC20Status modem{};
    FirmwareReadCorsEC20Status(&modem);
    modem.EC20sqValue = static_cast<uint8_t>(c.signal);
    ASSERT_EQ(FirmwareSetCorsEC20Status(&modem), 0);

    MQTT_Platform_DidEvozazo reporter;
    const MQTT_Geo_RTU_Values v = reporter.StationValues();
    ASSERT_TRUE(v.temp && v.battery_dump_energy && v.sw_version);
    EXPECT_EQ(*v.temp, 38.0f);
    EXPECT_EQ(*v.battery_dump_energy, 76.0f);
    EXPECT_EQ(*v.sw_version, "V4.0.2");
    EXPECT_EQ(v.signal_4g.value_or(-1), c.reported) << c.signal;
    // Nothing the records don't hold.
    EXPECT_FALSE(v.ext_power_volt || v.solar_volt || v.humidity || v.signal_NB || v.signal_bd || v.lat || v.lon);
  }
}
