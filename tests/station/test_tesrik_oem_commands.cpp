// The older code base's board command builders: every line each one hands
// to the command bridge, exactly and in order, through a recording
// stand-in of the bridge.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "BoardCommandRecorder.h"
#include "LogCapture.h"
#include "shm_accessors.h"
#include "sharememory.h"
#include "tesrik_oem.h"

using station_test::BoardCommands;
using Lines = std::vector<std::string>;

TEST(BoardCommands, EachBuilderSendsItsLines) {
  struct Case {
    const char* what;
    std::function<void()> call;
    Lines lines;
  };
  // Some arguments leave no trace in the line: the 7 for the external clock and the 99 in the com
  // config. Event input 1 is `mark2` on the board, and the antenna height gets four decimals. The
  // model `AX%n%s` must come out letter for letter, which it would not if it were used as a format
  // string.
  const Case cases[] = {
      {"external clock off", [] { Tesrik_SetExtClkDisableCmd_Send(); }, {"set atom off"}},
      {"external clock on", [] { Tesrik_SetExtClkEnableCmd_Send(7); }, {"set atom on"}},
      {"fix none", [] { Tesrik_CleanStationCoordinateCmd_Send(); }, {"fix none"}},
      {"rtk obs mode", [] { Tesrik_SetRtkObsModeCmd_Send(0); }, {"rtkobsmode 0"}},
      {"event input on",
       [] { Tesrik_SetEventInputEnableCmd_Send(1); },
       {"markcontrol mark2 enable positive 0 0", "log com1 markposa onnew", "log com1 marktimea onnew"}},
      {"event input off", [] { Tesrik_SetEventInputDisableCmd_Send(1); }, {"markcontrol mark2 disable positive 0 0"}},
      {"weather sensor",
       [] { Tesrik_SetWeatherInstrument(9600); },
       {"COM COM4 9600", "interfacemode com4 zz11a zz11a on", "LOG COM4 ZZ11ASETDATE ONTIME 3600",
        "LOG COM4 ZZ11ASETTIME ONTIME 3600", "LOG COM4 ZZ11ASETID", "LOG COM4 ZZ11ASETAUTOSEND",
        "LOG METEODATAP ONTIME 10"}},
      {"weather sensor cancelled",
       [] { Tesrik_CancelWeatherInstrument(); },
       {"interfacemode com4 compass compass on", "UNLOG COM4 ZZ11ASETDATE", "UNLOG COM4 ZZ11ASETTIME",
        "UNLOG COM4 ZZ11ASETID", "UNLOG COM4 ZZ11ASETAUTOSEND"}},
      {"raw output",
       [] { Tesrik_LogLemoRawDataCmd_Send(115200); },
       {"COM COM4 115200", "LOG COM4 RANGECMPB ONTIME 1", "LOG COM4 rawephemb ONTIME 1",
        "LOG COM4 bd2rawephemb ONTIME 1", "LOG COM4 glorawephemb ONTIME 1"}},
      {"raw output cancelled",
       [] { Tesrik_CancelLemoRawDataCmd_Send(); },
       {"UNLOG COM4 RANGECMPB", "UNLOG COM4 rawephemb", "UNLOG COM4 bd2rawephemb", "UNLOG COM4 glorawephemb"}},
      {"NMEA output",
       [] { Tesrik_LogLemoNmeaDataCmd_Send(38400); },
       {"COM COM4 38400", "LOG COM4 GPGGA ONTIME 1", "LOG COM4 GPZDA ONTIME 1"}},
      {"NMEA output cancelled", [] { Tesrik_CancelLemoNmeaDataCmd_Send(); }, {"UNLOG COM4 GPGGA", "UNLOG COM4 GPZDA"}},
      {"antenna height", [] { Tesrik_SetAntennaHeightCmd_Send(1.5f); }, {"set antennaheight 1.5000"}},
      {"antenna model",
       [] { Tesrik_SetAntennaParamCmd_Send("TRM59800.00", 3); },
       {"baseantennamodel TRM59800.00 20160201 3 0"}},
      {"antenna model with a percent sign",
       [] { Tesrik_SetAntennaParamCmd_Send("AX%n%s", 1); },
       {"baseantennamodel AX%n%s 20160201 1 0"}},
      {"com config", [] { Tesrik_ComConfigCmd_Send(2, 460800, 99); }, {"com com2 460800"}},
      {"app scene", [] { Tesrik_SetCorsAppscence(); }, {"set appscene refstation"}},
      {"EGM96 off", [] { Tesrik_DisableEGM96Cmd_Send(); }, {"undulation user 0"}},
      {"auto to base on", [] { Tesrik_SetAutoToBaseCmd_Send(5); }, {"set autotobase on"}},
      {"auto to base off", [] { Tesrik_SetAutoToBaseCmd_Send(0); }, {"set autotobase off"}},
      {"rtk solution", [] { Tesrik_SetRtkSolutionCmd_Send(2); }, {"set appscene foot", "rtksolution 2"}},
      {"PPS on", [] { Tesrik_SetPPSOutputEnableCmd_Send(); }, {"ppscontrol enable positive 1 1000"}},
      {"PPS off", [] { Tesrik_SetPPSOutputDisableCmd_Send(); }, {"ppscontrol disable"}},
      {"erase ephemerides",
       [] { Tesrik_CleanRawephCmd_Send(); },
       {"tst erase gpseph", "tst erase bd2eph", "tst erase gloeph"}},
      {"entry points that do nothing",
       [] {
         // The row expects an empty list, so one line sent by any of these calls fails it. The
         // three results are checked inside the lambda, since the table's calls return nothing.
         Tesrik_SetRecvTransPortModeCmd_Send(2);
         Tesrik_CancelRecvTransPortModeCmd_Send(2);
         Tesrik_try_SetRecvPort();
         Tesrik_try_CancelRecvPort();
         Tesrik_Log_RTD();
         Tesrik_UnLog_RTCM23();
         Tesrik_LogCom1_Rawdata();
         EXPECT_EQ(Tesrik_Log_RTCM32(), 0);
         EXPECT_EQ(Tesrik_LogCom1Group_CMRDiffData(1), 0);
         EXPECT_EQ(SendLogRawEphemData(1, 1.0f), 0);
         SetBinexEndian(1);
       },
       {}},
  };
  // Take hands over the recorded lines and empties the record, so this first call drops what
  // earlier tests left and the one in the loop sees a single row's lines.
  BoardCommands::Take();
  for (const Case& c : cases) {
    c.call();
    EXPECT_EQ(BoardCommands::Take(), c.lines) << c.what;
  }
}

TEST(BoardCommands, ConditionsAndResults) {
  struct Case {
    const char* what;
    std::function<int()> call;
    // The result says little about what was sent: SBAS 0 and 6 give 0 and send nothing, while SBAS
    // 1 gives 0 and sends three lines.
    int result;
    Lines lines;
  };
  // The cut-off angle is accepted up to and including 90. 91 sends nothing and comes back as the
  // result; -1 passed as unsigned is 4294967295, also above 90, and returns as -1. SBAS 1 to 5
  // choose the system, and 257 cast to one byte is 257 - 256 = 1. Smoothing goes on for switch 1;
  // 0 and 2 turn it off and leave the two numbers out.
  const Case cases[] = {
      {"cut-off 0", [] { return Tesrik_SetCutOffAngleCmd_Send(0); }, 0, {"ECUTOFF 0"}},
      {"cut-off 90", [] { return Tesrik_SetCutOffAngleCmd_Send(90); }, 0, {"ECUTOFF 90"}},
      {"cut-off 91", [] { return Tesrik_SetCutOffAngleCmd_Send(91); }, 91, {}},
      {"cut-off -1", [] { return Tesrik_SetCutOffAngleCmd_Send(static_cast<unsigned>(-1)); }, -1, {}},
      {"SBAS 0", [] { return SetSbasContrlEnable(0); }, 0, {}},
      {"SBAS 1", [] { return SetSbasContrlEnable(1); }, 0,
       {"sbascontrol enable waas", "SET PVTOBSMODE SBAS", "SET SBASSYS waas"}},
      {"SBAS 2", [] { return SetSbasContrlEnable(2); }, 0,
       {"sbascontrol enable sdcm", "SET PVTOBSMODE SBAS", "SET SBASSYS sdcm"}},
      {"SBAS 3", [] { return SetSbasContrlEnable(3); }, 0,
       {"sbascontrol enable egnos", "SET PVTOBSMODE SBAS", "SET SBASSYS egnos"}},
      {"SBAS 4", [] { return SetSbasContrlEnable(4); }, 0,
       {"sbascontrol enable msas", "SET PVTOBSMODE SBAS", "SET SBASSYS msas"}},
      {"SBAS 5", [] { return SetSbasContrlEnable(5); }, 0,
       {"sbascontrol enable gagan", "SET PVTOBSMODE SBAS", "SET SBASSYS gagan"}},
      {"SBAS 6", [] { return SetSbasContrlEnable(6); }, 0, {}},
      {"SBAS 257 read as one byte", [] { return SetSbasContrlEnable(static_cast<unsigned char>(257)); }, 0,
       {"sbascontrol enable waas", "SET PVTOBSMODE SBAS", "SET SBASSYS waas"}},
      // The smoothing lines keep a line end of their own.
      {"smoothing on", [] { return SetCpsMoothprCommand(30, 15, 1); }, 0, {"set cpsmoothpr on 30 15\r\n"}},
      {"smoothing off", [] { return SetCpsMoothprCommand(0, 0, 0); }, 0, {"set cpsmoothpr off\r\n"}},
      {"smoothing switch 2", [] { return SetCpsMoothprCommand(30, 15, 2); }, 0, {"set cpsmoothpr off\r\n"}},
      {"nothing-doing entry with a result", [] { return SetBinexTimeStamp(1); }, 0, {}},
  };
  BoardCommands::Take();
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.result) << c.what;
    EXPECT_EQ(BoardCommands::Take(), c.lines) << c.what;
  }
}

TEST(BoardCommands, AntennaModelWithControlBytesIsRefused) {
  station_test::LogCapture log;
  BoardCommands::Take();
  // A line end inside the model would begin a second command line on the board, and tab and 0x7f
  // are control bytes as well. Empty and null are refused too. The cast is needed because a bare
  // nullptr has another type and the list's element type could not be deduced.
  for (const char* model : {"ANT\r\nfreset", "ANT\nreset", "A\tB", "ANT\x7f", "", static_cast<const char*>(nullptr)}) {
    Tesrik_SetAntennaParamCmd_Send(model, 1);
    EXPECT_TRUE(BoardCommands::Take().empty()) << (model ? model : "(null)");
  }
  // One entry in the log satisfies this check; it does not show a message for each model.
  EXPECT_TRUE(log.Contains("Antenna model not sent"));
}

TEST(BoardCommands, LongLineIsCutAtTheBuffer) {
  const std::string model(2000, 'M');
  BoardCommands::Take();
  Tesrik_SetAntennaParamCmd_Send(model.c_str(), 1);
  const Lines lines = BoardCommands::Take();
  ASSERT_EQ(lines.size(), 1u);
  // The line keeps 1023 characters. `baseantennamodel` and its blank take 17, which leaves 1006
  // for the model, and the date and the two numbers after it are lost.
  EXPECT_EQ(lines[0], "baseantennamodel " + std::string(1023 - 17, 'M'));
}

TEST(BoardCommands, FixPositionFromTheConfiguredStation) {
  static CorsConfigPara config;
  // The station is stored and read through this pointer, so it must point to a record before the
  // setter runs. It is cleared at the end because the record belongs to this test.
  shared_config = &config;
  struct Case {
    double longitude;
    char lonDir;
    double latitude;
    char latDir;
    double elevation, offset;
    const char* line;
  } cases[] = {
      {12030.0000, 'E', 3015.0000, 'S', 20.5, 1.25, "fix position -30.25000000 120.50000000 21.75000000"},
      {8517.7560, 'W', 3235.7280, 'N', 199.75, 0, "fix position 32.59546667 -85.29593333 199.75000000"},
      {-12030.0000, 'E', 0.0, 'N', -10.0, -0.5, "fix position 0.00000000 120.50000000 -10.50000000"},
  };
  BoardCommands::Take();
  // Degrees and minutes are written together: 12030.0000 is 120 degrees 30 minutes, so 120.5, and
  // 8517.7560 is 85 + 17.756 / 60 = 85.29593333. S and W make the value negative, and the sign of
  // the number itself is dropped, as -12030 with E gives 120.5. The line puts latitude first and
  // adds the offset to the elevation: 20.5 + 1.25 = 21.75.
  for (const Case& c : cases) {
    StationCoordinates position{};
    position.Longitude = c.longitude;
    position.LonDirection = static_cast<uint8_t>(c.lonDir);
    position.Latitude = c.latitude;
    position.LatDirection = static_cast<uint8_t>(c.latDir);
    position.Elevation = c.elevation;
    position.Available = 1;
    FirmwareSetCorsStationPosition(&position);
    Tesrik_AutoStartStationCmd_Send(c.offset);
    // The undulation is set to 0 first, so that the board already uses it when the position line
    // with its height arrives.
    EXPECT_EQ(BoardCommands::Take(), (Lines{"undulation user 0", c.line})) << c.line;
  }
  shared_config = nullptr;
}
