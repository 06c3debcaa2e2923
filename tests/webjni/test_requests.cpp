// The request forms through the form entry points (setStatus and getStatus
// without the Java VM) against the stand-in station's segments, with a
// stand-in of the station's answers (station_responder.h) that runs one pass
// just before every refresh of the bridge's copies, and the pause between
// two reads counted instead of slept. A request answered at once therefore
// pauses never; one that is never answered pauses once per read, its
// time-out plus one times.

#include "jnishm.h"
#include "station_fixture.h"
#include "station_responder.h"
#include "webjni_dispatch.h"
#include "webjni_requests.h"
#include "webshm.h"
#include "webshm_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using webshm_test::Changes;
using webshm_test::Take;

namespace {

webjni_test::StationResponder responder;
thread_local int refreshes = 0;

}  // namespace

// Every refresh of the bridge's copies starts with WebReadConfig: the
// program is linked with --wrap for it.
extern "C" int __real_WebReadConfig(void* dst);
extern "C" int __wrap_WebReadConfig(void* dst) {
  ++refreshes;
  if (shared_config != nullptr && shared_monitor != nullptr && shared_nmea != nullptr)
    responder.Pass(*shared_config, *shared_monitor, *shared_nmea);
  return __real_WebReadConfig(dst);
}

namespace {

class Requests : public webjni_test::AtTheStation {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    webjni::SetRequestPause({});
    responder.Configure("off");
  }
  // Fresh segments, no request pending, the base stopped in work mode 1, no
  // station passes.
  void Reset() {
    AtTheStation::SetUp();
    ASSERT_TRUE(responder.Configure("off"));
    CorsMonitorPara& m = *shared_monitor;
    for (uint8_t* request : {&m.CleanEphState, &m.ResumeState, &m.Restart, &m.Shutdown, &m.USBMassState,
                             &m.FormatIntState, &m.FormatExtState, &m.GetCurPositionState, &m.StationState,
                             &m.GetNtripSourceTable, &m.UpdateFirmware, &m.UpdatePanel, &m.UpdateOEM})
      *request = 0;
    shared_monitor->StationState = 4;  // stopped (the station fills a 0 with the mode)
    shared_config->WorkMode = 1;
    pauses = 0;
    webjni::SetRequestPause([this] { ++pauses; });
  }
  void Respond(const std::string& rules) { ASSERT_TRUE(responder.Configure(rules)) << rules; }

  int Set(const std::string& form, const std::string& values) {
    pauses = 0;
    return webjni::SetStatus(sv, form, values);
  }
  std::optional<std::string> Get(const std::string& form) {
    pauses = 0;
    return webjni::GetStatus(sv, form);
  }

  std::atomic<int> pauses{0};
};

struct SetCase {
  const char* form;
  const char* values;
  const char* rules;
  int result;
  int pauses;
  std::size_t byte;  // the request byte (monitor offset) and what it holds afterwards
  uint8_t holds;
};

TEST_F(Requests, SetFormsWaitForTheirAnswerUpToTheirTimeOut) {
  const SetCase cases[] = {
      {"startBase", "", "*=answer", 1, 0, 120, 2},
      {"stopBase", "", "*=answer", 1, 0, 120, 4},
      {"startBase", "", "*=silent", 0, 6, 120, 1},
      {"cleanEPH", "", "*=silent", 0, 6, 40, 1},
      {"cleanEPH", "", "*=answer@2", 1, 2, 40, 2},
      {"factoryDefault", "", "*=answer", 1, 0, 41, 2},
      {"factoryDefault", "", "*=silent", 0, 6, 41, 1},
      {"format", "0", "*=answer", 1, 0, 61, 2},
      {"format", "1", "*=answer@1", 1, 1, 62, 2},
      {"format", "1", "*=fail", 0, 36, 62, 3},  // a failure ends nothing early
      {"update-firmware", "", "*=answer", 1, 0, 12931, 2},
      {"update-firmware", "", "*=fail", 0, 36, 12931, 3},
      {"update-panel-firmware", "", "*=answer@4", 1, 4, 12932, 2},
      {"update-panel-firmware", "", "*=silent", 0, 121, 12932, 1},
      {"update-oem", "", "*=answer", 1, 0, 12933, 2},
      {"update-oem", "", "*=silent", 0, 901, 12933, 1},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(std::string(c.form) + " " + c.values + " " + c.rules);
    Reset();
    Respond(c.rules);
    EXPECT_EQ(Set(c.form, c.values), c.result);
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(shared_monitor)[c.byte], c.holds);
    EXPECT_EQ(shared_monitor->ConfigIsSave, 1);
  }
}

TEST_F(Requests, TheBaseIsAnsweredOnlyInWorkModeOne) {
  Respond("*=answer");
  shared_config->WorkMode = 2;
  EXPECT_EQ(Set("startBase", ""), 0);
  EXPECT_EQ(pauses, 6);
  shared_config->WorkMode = 1;
  EXPECT_EQ(Set("startBase", ""), 1);
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(shared_config->StationMode, 1);
  EXPECT_EQ(shared_monitor->StationState, 2);
}

TEST_F(Requests, StartingTheBaseFromTheFormStoresThePositionAndTheMode) {
  const std::string values = "121#30#30#E#31#0#36#N#45.25#RTCM32#2.5";
  Respond("*=silent");
  EXPECT_EQ(Set("manaulStartBase", values), 0);
  EXPECT_EQ(pauses, 6);
  EXPECT_EQ(shared_config->StationMode, 2);
  EXPECT_EQ(shared_config->StationPosition.Longitude, 12130.5);
  EXPECT_EQ(shared_config->StationPosition.LatDirection, 'N');
  EXPECT_EQ(shared_config->PDOPLimit, 2.5f);
  EXPECT_EQ(shared_monitor->StationState, 1);

  Respond("*=answer");
  EXPECT_EQ(Set("autoStartBase", values), 1);
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(shared_monitor->StationState, 2);
  const std::string base = webjni::GetStatus(sv, "base").value_or("");
  EXPECT_EQ(base, "121#30#30.000000#E#31#0#36.000000#N#45.25#1##2.5#1");
}

TEST_F(Requests, TheDialUpTestStoresNothingAndRunsToItsTimeOut) {
  Respond("*=answer");
  const auto before = Take();
  EXPECT_EQ(Set("ppp-test", "1"), 0);
  EXPECT_EQ(pauses, 61);
  EXPECT_EQ(Changes(before, Take()), std::vector<std::string>{"monitor+36"});
}

TEST_F(Requests, FormatOfAnotherDeviceWritesNothing) {
  Respond("*=answer");
  for (const char* values : {"2", "", "01", "0#1"}) {
    const auto before = Take();
    refreshes = 0;
    EXPECT_EQ(Set("format", values), 0) << values;
    EXPECT_EQ(refreshes, 0) << values;
    EXPECT_TRUE(Changes(before, Take()).empty()) << values;
  }
}

TEST_F(Requests, TheCurrentPositionIsTakenFromTheLatestFix) {
  NmeaInfo& nmea = *shared_nmea;
  nmea.Gga.Longitude = 12130.5;
  nmea.Gga.Londir = 'E';
  nmea.Gga.Latitude = 3100.6;
  nmea.Gga.Latdir = 'N';
  nmea.Gga.Altitude = 45.25;
  Respond("*=answer");
  EXPECT_EQ(Get("currentPosi"), std::optional<std::string>("121#30#30.000000#E#31#0#36.000000#N#45.25"));
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(shared_monitor->CurPosition.Available, 1);

  Respond("*=silent");
  EXPECT_EQ(Get("currentPosi"), std::nullopt);
  EXPECT_EQ(pauses, 4);
  EXPECT_EQ(shared_monitor->GetCurPositionState, 1);  // the request stays written
}

TEST_F(Requests, MountPointsComeOnlyFromTheFetchJustRequested) {
  std::strcpy(shared_monitor->SourceTable[0], "OLD-1");
  std::strcpy(shared_monitor->SourceTable[1], "OLD-2");
  struct Case {
    const char* rules;
    const char* reply;
    int pauses;
  };
  const Case cases[] = {
      {"*=answer SourceTable=RTCM32,CMR", "RTCM32#CMR#", 1},  // 4 when the fetch ends, 2 a pass later
      {"*=answer@2 SourceTable=NEAR", "NEAR#", 3},
      {"*=fail", "null", 1},  // a fetch that found nothing
      {"*=silent", "null", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    Respond(c.rules);
    EXPECT_EQ(Get("NTRIPPoint"), std::optional<std::string>(c.reply));
    EXPECT_EQ(pauses, c.pauses);
  }
  EXPECT_EQ(shared_monitor->SourceTable[0][0], '\0');
  EXPECT_EQ(shared_monitor->GetNtripSourceTable, 1);
}

TEST_F(Requests, TheUsbDiskIsAnsweredFromTheStateTheStationKeeps) {
  struct Case {
    uint8_t state;
    const char* rules;
    const char* reply;
    int pauses;
    uint8_t after;
  };
  const Case cases[] = {
      {2, "*=silent", "1", 0, 2},  // the periodic check found a disk
      {3, "*=silent", "0", 0, 3},  // and none
      {0, "*=answer", "1", 0, 2},  // not yet checked: the request asks for a check
      {0, "*=answer@2", "1", 2, 2},
      {1, "*=silent", "0", 4, 1},  // a request still pending
      {0, "*=fail", "0", 4, 3},
      {0, "*=silent", "0", 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + " " + c.rules);
    shared_monitor->USBMassState = c.state;
    shared_monitor->ConfigIsSave = 0;
    Respond(c.rules);
    const auto before = Take();
    EXPECT_EQ(Get("detect-usb-storage"), std::optional<std::string>(c.reply));
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(shared_monitor->USBMassState, c.after);
    if (c.state >= 2) EXPECT_TRUE(Changes(before, Take()).empty());  // the kept state is only read
  }
}

TEST_F(Requests, RequestsWithoutAWaitAnswerAtOnce) {
  for (const char* form : {"reboot", "powerOff", "java-run"}) {
    shared_monitor->ConfigIsSave = 0;
    refreshes = 0;
    EXPECT_EQ(Set(form, "anything"), 1) << form;
    EXPECT_EQ(refreshes, 1) << form;
    EXPECT_EQ(shared_monitor->ConfigIsSave, 1) << form;
  }
  EXPECT_EQ(shared_monitor->Restart, 1);
  EXPECT_EQ(shared_monitor->Shutdown, 1);
  EXPECT_EQ(shared_monitor->JavaStartState, 1);
}

// While a request pauses between its reads, another thread's forms are
// served: the first pause holds the wait until a form was written and read
// on this thread (or ten seconds, which fails the test).
TEST_F(Requests, AWaitLeavesTheBridgeToOtherCallers) {
  std::mutex lock;
  std::condition_variable changed;
  bool waiting = false;
  bool served = false;
  webjni::SetRequestPause([&] {
    std::unique_lock<std::mutex> guard(lock);
    waiting = true;
    changed.notify_all();
    changed.wait_for(guard, std::chrono::seconds(10), [&] { return served; });
  });
  Respond("*=silent");
  int result = -1;
  std::thread request([&] { result = webjni::SetStatus(sv, "cleanEPH", ""); });
  {
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return waiting; }));
  }
  EXPECT_EQ(webjni::SetStatus(sv, "http-port", "8081"), 1);
  EXPECT_EQ(webjni::GetStatus(sv, "http-port"), std::optional<std::string>("8081"));
  {
    std::lock_guard<std::mutex> guard(lock);
    served = true;
  }
  changed.notify_all();
  request.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(shared_config->HttpPort, 8081);
}

}  // namespace
