// Log negotiation: the board commands that filter changes queue. The link
// stays in its probing state (the loop never runs), so every command waits
// in its queue for the test to read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "LogCapture.h"
#include "LogCount.h"
#include "PtyPair.h"
#include "TempConfigFile.h"
#include "Vandra_JSON.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

// The name is built lower case without a suffix, and the commands carry it as RTCM1074B, upper
// case with B for a binary log.
GNSS_Message_Type Rtcm(int number) {
  return GNSS_Message_Type(GNSS_Message_Type::RTCM3, number, "rtcm" + std::to_string(number),
                           GNSS_Message_Type::ABBinary);
}
GNSS_Message_Type Binary(int id, const char* name) {
  return GNSS_Message_Type(GNSS_Message_Type::Novatel, id, name, GNSS_Message_Type::ABBinary);
}

// The command lines as the board gets them: each once, with its line end.
std::vector<std::string> Lines(const std::vector<std::string>& commands) {
  std::vector<std::string> out;
  for (const std::string& c : commands) out.push_back(c + "\r\n");
  return out;
}

class LogNegotiation : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs against a module without
  // its port.
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    module.LinkTickSeconds = 1000;
    module.Init_Uart(pty.port, 2, 921600);
    Take();  // the settings' start-up commands
  }

  // The commands queued since the last call.
  std::vector<std::string> Take() {
    // Copied front to back before the queue is cleared, so a test checks the order of the commands
    // too, and the next call sees only what was queued after this one.
    std::vector<std::string> out(module.gnssIO->commandQueue.begin(), module.gnssIO->commandQueue.end());
    module.gnssIO->commandQueue.clear();
    return out;
  }

  // Gives -1 for a type that has no entry, which keeps it apart from 0, the interval that stays
  // recorded once a type has been unlogged.
  double Logged(const GNSS_Message_Type& type) {
    return module.LoggedFilter.interval(type).value_or(-1);
  }

  // Members are destroyed in reverse order, so the module goes before the port and the
  // configuration declared above it.
  PtyPair pty;
  TempConfigFile config;
  GNSS_Module module;
};

}  // namespace

TEST_F(LogNegotiation, TheModulesOwnLogsGoOutInTypeOrderEachOnce) {
  module.OwnFilter.want(Binary(174, "psrdop"), 1.0);  // entered by the start-up wiring
  module.GNSS_Init();
  std::vector<std::string> want;
  // The NMEA sentences come first and have no B; the binary logs follow by name. The vectors are
  // compared element by element, so this order is part of the check.
  for (const char* name : {"GPGGA", "GPZDA", "BD2RAWEPHEMB", "BESTXYZB", "GALEPHEMERISB", "GLORAWEPHEMB", "M925B",
                           "PSRDOPB", "PSRPOSB", "QZSSRAWEPHEMB", "RANGECMPB", "RAWEPHEMB", "RTCM1019B", "RTCM1020B",
                           "RTCM1042B", "RTCM1044B", "RTCM1045B", "RTCM1046B"})
    want.push_back(std::string("log COM2 ") + name + " ontime " + (std::string(name) == "PSRPOSB" ? "0.50" : "1.00"));
  EXPECT_EQ(Take(), Lines(want));
  EXPECT_EQ(module.Filters, std::vector<GNSSMessage_Filter*>{&module.OwnFilter});
  EXPECT_EQ(Logged(Binary(41, "rawephem")), 1.0);  // what the board was told, not the 60 s wanted
}

TEST_F(LogNegotiation, FilterChanges) {
  // The module keeps the address of a filter, so the steps edit the same object in place and hand
  // it over again to have the change negotiated.
  GNSSMessage_Filter consumer;
  GNSSMessage_Filter other;
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> commands;
    GNSS_Message_Type type;
    double logged;
  };
  // The steps build on each other: each starts from the wants and the board state the one before
  // left, so they cannot be reordered. Going from 5 s to 10 s sends nothing because both are 1 s
  // at the board. With 10 s and 0.2 s wanted, the common divisor of 10000 and 200 ms is 200 ms,
  // hence 0.20.
  const std::vector<Step> steps = {
      {"a new type above 1 s is asked for at 1 s",
       [&] { consumer.want(Rtcm(1074), 5); module.AddFilter(&consumer); },
       {"log COM2 RTCM1074B ontime 1.00"}, Rtcm(1074), 1},
      {"a change between two intervals above 1 s leaves the board as it is",
       [&] { consumer.want(Rtcm(1074), 10); module.AddFilter(&consumer); }, {}, Rtcm(1074), 1},
      {"down to 1 s: the board outputs the same", [&] { consumer.want(Rtcm(1074), 1); module.AddFilter(&consumer); },
       {}, Rtcm(1074), 1},
      {"below 1 s: sent", [&] { consumer.want(Rtcm(1074), 0.5); module.AddFilter(&consumer); },
       {"log COM2 RTCM1074B ontime 0.50"}, Rtcm(1074), 0.5},
      {"back above 1 s: sent", [&] { consumer.want(Rtcm(1074), 10); module.AddFilter(&consumer); },
       {"log COM2 RTCM1074B ontime 1.00"}, Rtcm(1074), 1},
      {"the same wants again send nothing", [&] { module.AddFilter(&consumer); }, {}, Rtcm(1074), 1},
      {"merged with another filter: the common divisor",
       [&] { other.want(Rtcm(1074), 0.2); module.AddFilter(&other); },
       {"log COM2 RTCM1074B ontime 0.20"}, Rtcm(1074), 0.2},
      {"the other filter goes", [&] { module.deleteFilter(&other); }, {"log COM2 RTCM1074B ontime 1.00"}, Rtcm(1074), 1},
      {"an interval of 0 unlogs", [&] { consumer.want(Rtcm(1074), 0); module.AddFilter(&consumer); },
       {"unlog COM2 RTCM1074B"}, Rtcm(1074), 0},
      {"wanted again after the unlog", [&] { consumer.want(Rtcm(1074), 1); module.AddFilter(&consumer); },
       {"log COM2 RTCM1074B ontime 1.00"}, Rtcm(1074), 1},
      {"the only filter wanting it goes", [&] { module.deleteFilter(&consumer); }, {"unlog COM2 RTCM1074B"}, Rtcm(1074), 0},
      {"removing it again sends nothing", [&] { module.deleteFilter(&consumer); }, {}, Rtcm(1074), 0},
  };
  for (const Step& s : steps) {
    // The lambdas capture by reference and act only when called here, not while the table is
    // built.
    s.change();
    EXPECT_EQ(Take(), Lines(s.commands)) << s.what;
    EXPECT_EQ(Logged(s.type), s.logged) << s.what;
  }
}

TEST_F(LogNegotiation, OwnAndConsumerIntervalsMerge) {
  module.GNSS_Init();
  // Drops the start-up commands, so that only what the consumer changes is compared below.
  Take();
  GNSSMessage_Filter consumer;
  consumer.want(Binary(47, "psrpos"), 0.2);
  module.AddFilter(&consumer);
  // The module's own 0.50 s and the consumer's 0.2 s share 100 ms as divisor of 500 and 200, so
  // the board is asked for 0.10. The other own logs keep their intervals and are not sent again.
  EXPECT_EQ(Take(), Lines({"log COM2 PSRPOSB ontime 0.10"}));
}

TEST_F(LogNegotiation, RegisteringTwiceKeepsOneEntryAndStillNegotiates) {
  LogCapture log;
  GNSSMessage_Filter consumer;
  consumer.want(Rtcm(1005), 10);
  module.AddFilter(&consumer);
  module.AddFilter(&consumer);
  EXPECT_EQ(module.Filters.size(), 1u);
  // Both calls run the negotiation, but the second finds the board already at 1 s and queues
  // nothing, which leaves the single command below.
  EXPECT_EQ(CountLines(log, "AutoLog START"), 2);
  EXPECT_EQ(Take(), Lines({"log COM2 RTCM1005B ontime 1.00"}));
}

TEST_F(LogNegotiation, WithNoFilterEverythingLoggedIsUnlogged) {
  // The record of what the board outputs is filled by hand, while no filter is registered because
  // GNSS_Init was not called. RTCM1033 at 0 already counts as off and gets no second unlog.
  module.LoggedFilter.want(Rtcm(1005), 10);
  module.LoggedFilter.want(Rtcm(1033), 0);  // unlogged before
  module.LoggedFilter.want(Binary(140, "rangecmp"), 1);
  module.AutoLog();
  EXPECT_EQ(Take(), Lines({"unlog COM2 RANGECMPB", "unlog COM2 RTCM1005B"}));
}

TEST_F(LogNegotiation, ANameFromSettingsNeverCarriesABoardCommand) {
  LogCapture log;
  Vandra::JSON json;
  // The first name holds a line end that would split the log command in two, the second a space.
  // The third is valid and loses its dot in the command.
  for (const char* id : {"GPGGA\r\nFRESET", "BAD NAME.B", "RTCM1230.B"}) {
    Vandra::JSON entry;
    entry["ID"] = id;
    entry["interval"] = 1.0;
    json["list"].append(entry);
  }
  GNSSMessage_Filter consumer = GNSSMessage_Filter::Prase(json);
  // All three entries get through parsing, so the bad names are turned away only when the commands
  // are made.
  ASSERT_EQ(consumer.wanted().size(), 3u);
  module.AddFilter(&consumer);
  EXPECT_EQ(Take(), Lines({"log COM2 RTCM1230B ontime 1.00"}));
  EXPECT_EQ(CountLines(log, "is not a board log name"), 2);
}
