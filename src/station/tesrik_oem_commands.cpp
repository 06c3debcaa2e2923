// The board command builders of tesrik_oem.h. Kept apart from the unit's
// helpers so that code using only the frame check or the decoders does not
// need the start-up's command bridge at link time.

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "VandraBridge_C.h"
#include "Vandra_Logger.h"
#include "shm_accessors.h"
#include "tesrik_oem.h"

namespace {

constexpr std::size_t kCommandBuffer = 1024;

// Formats one command line into a cleared buffer (a longer line is cut at
// the buffer's end) and queues it. Only literal formats reach here; texts
// from settings are passed as "%s" arguments.
__attribute__((format(printf, 1, 2))) void Send(const char* format, ...) {
  char line[kCommandBuffer] = {};
  va_list args;
  va_start(args, format);
  // Stores at most 1023 characters and a zero. The result is not looked at, so a cut line is
  // queued without notice.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // One call queues one line, and no lock spans several, so lines from builders running at once on
  // different threads can interleave.
  VandraBridge_gnssModule_SendCommand(line);
}

// True for a text that can stand as one word of a command line: present and
// free of control bytes (a CR or LF would end the line and start a command
// of the sender's choosing).
bool PlainText(const char* text) {
  if (text == nullptr || text[0] == '\0') return false;
  // Read as unsigned because bytes from 0x80 up would be negative in a signed char and fail the
  // test as control bytes; this way UTF-8 text passes.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p)
    if (*p < 0x20 || *p == 0x7F) return false;
  return true;
}

// ddmm.mmmm (sign ignored) in decimal degrees.
double Degrees(double ddmm) {
  // 3112.5 gives 31 whole degrees and 12.5 minutes, so 31 + 12.5 / 60 = 31.20833. The sign is left
  // to the caller, which takes it from the direction letters.
  const double v = std::fabs(ddmm);
  const double d = std::trunc(v / 100);
  return d + (v - 100 * d) / 60;
}

}  // namespace

int Tesrik_SetCutOffAngleCmd_Send(unsigned int angle) {
  // A passed -1 arrives as 4294967295, is refused here and goes back as -1. Since 0 is itself an
  // accepted angle, a non-zero result always means that nothing was sent.
  if (angle > 90) return static_cast<int>(angle);
  Send("ECUTOFF %d", static_cast<int>(angle));
  return 0;
}

void Tesrik_SetExtClkDisableCmd_Send(int) { Send("set atom off"); }
void Tesrik_SetExtClkEnableCmd_Send(int) { Send("set atom on"); }
void Tesrik_CleanStationCoordinateCmd_Send() { Send("fix none"); }
void Tesrik_SetRtkObsModeCmd_Send(int mode) { Send("rtkobsmode %d", mode); }

void Tesrik_SetEventInputEnableCmd_Send(int port) {
  // The input is enabled before the two logs that report its events are requested.
  Send("markcontrol mark2 enable positive 0 0");
  Send("log com%d markposa onnew", port);
  Send("log com%d marktimea onnew", port);
}

// Sends no unlog lines, so log requests made by the enabling call are not withdrawn here.
void Tesrik_SetEventInputDisableCmd_Send(int) { Send("markcontrol mark2 disable positive 0 0"); }

int SetCpsMoothprCommand(int first, int second, int onSwitch) {
  // Only exactly 1 switches smoothing on; any other value, 2 or -1 included, sends the off line.
  if (onSwitch == 1) {
    Send("set cpsmoothpr on %d %d\r\n", first, second);
  } else {
    Send("set cpsmoothpr off\r\n");
  }
  return 0;
}

int SetSbasContrlEnable(unsigned char code) {
  // Indexed by code - 1, so the order is part of the interface: code 3 selects "egnos".
  static const char* const systems[] = {"waas", "sdcm", "egnos", "msas", "gagan"};
  // Keeps the table index in range. The result is 0 here as well, so a caller cannot tell an
  // ignored code from one that was sent.
  if (code < 1 || code > 5) return 0;
  const char* system = systems[code - 1];
  Send("sbascontrol enable %s", system);
  Send("SET PVTOBSMODE SBAS");
  Send("SET SBASSYS %s", system);
  return 0;
}

void Tesrik_SetWeatherInstrument(int baud) {
  const int port = WETHER_COM_PORT_NUM;
  // The port's rate is set first, then its mode, and only then are logs directed to it.
  Send("COM COM%d %d", port, baud);
  Send("interfacemode com%d zz11a zz11a on", port);
  Send("LOG COM%d ZZ11ASETDATE ONTIME 3600", port);
  Send("LOG COM%d ZZ11ASETTIME ONTIME 3600", port);
  Send("LOG COM%d ZZ11ASETID", port);
  Send("LOG COM%d ZZ11ASETAUTOSEND", port);
  Send("LOG METEODATAP ONTIME 10");
}

void Tesrik_CancelWeatherInstrument() {
  const int port = WETHER_COM_PORT_NUM;
  // Switches the port mode away from the sensor before its four port logs are removed; the baud
  // rate is not changed back.
  Send("interfacemode com%d compass compass on", port);
  Send("UNLOG COM%d ZZ11ASETDATE", port);
  Send("UNLOG COM%d ZZ11ASETTIME", port);
  Send("UNLOG COM%d ZZ11ASETID", port);
  Send("UNLOG COM%d ZZ11ASETAUTOSEND", port);
}

void Tesrik_LogLemoRawDataCmd_Send(int baud) {
  const int port = WETHER_COM_PORT_NUM;
  // The sensor and both auxiliary outputs share this port, so whichever builder ran last decides
  // its baud rate.
  Send("COM COM%d %d", port, baud);
  Send("LOG COM%d RANGECMPB ONTIME 1", port);
  Send("LOG COM%d rawephemb ONTIME 1", port);
  Send("LOG COM%d bd2rawephemb ONTIME 1", port);
  Send("LOG COM%d glorawephemb ONTIME 1", port);
}

void Tesrik_CancelLemoRawDataCmd_Send() {
  const int port = WETHER_COM_PORT_NUM;
  // Names the same four logs as the starting builder. A log added there needs its line here too,
  // or it would keep running after a cancel.
  Send("UNLOG COM%d RANGECMPB", port);
  Send("UNLOG COM%d rawephemb", port);
  Send("UNLOG COM%d bd2rawephemb", port);
  Send("UNLOG COM%d glorawephemb", port);
}

void Tesrik_LogLemoNmeaDataCmd_Send(int baud) {
  const int port = WETHER_COM_PORT_NUM;
  Send("COM COM%d %d", port, baud);
  Send("LOG COM%d GPGGA ONTIME 1", port);
  Send("LOG COM%d GPZDA ONTIME 1", port);
}

void Tesrik_CancelLemoNmeaDataCmd_Send() {
  const int port = WETHER_COM_PORT_NUM;
  // Mirrors the two sentences requested by the starting builder.
  Send("UNLOG COM%d GPGGA", port);
  Send("UNLOG COM%d GPZDA", port);
}

// The decimals are fixed: 1.5 is sent as "set antennaheight 1.5000".
void Tesrik_SetAntennaHeightCmd_Send(float height) { Send("set antennaheight %.4f", static_cast<double>(height)); }

void Tesrik_SetAntennaParamCmd_Send(const char* model, int value) {
  // The caller gets no result, so the log line is the only sign of a refusal.
  if (!PlainText(model)) {
    VLOG_WARNING("Antenna model not sent to the board: empty or holding a control byte");
    return;
  }
  Send("baseantennamodel %s 20160201 %d 0", model, value);
}

void Tesrik_ComConfigCmd_Send(int port, int baud, int) { Send("com com%d %d", port, baud); }

void Tesrik_AutoStartStationCmd_Send(double heightOffset) {
  StationCoordinates position{};
  FirmwareReadCorsStationCoordinates(&position);
  double longitude = Degrees(position.Longitude);
  double latitude = Degrees(position.Latitude);
  // Degrees drops the sign, so the letters alone decide it: 12130.0 with 'W' becomes -121.5. Any
  // letter other than 'W' or 'S' counts as east or north.
  if (position.LonDirection == 'W') longitude = -longitude;
  if (position.LatDirection == 'S') latitude = -latitude;
  // Goes first so that the height in the next line is taken without a geoid correction.
  Send("undulation user 0");
  // Latitude comes first in the command. The eighth decimal of a degree is about one millimetre on
  // the ground.
  Send("fix position %.8lf %.8lf %.8lf", latitude, longitude, position.Elevation + heightOffset);
}

void Tesrik_SetCorsAppscence() { Send("set appscene refstation"); }
void Tesrik_DisableEGM96Cmd_Send() { Send("undulation user 0"); }
// Any non-zero value, negative ones included, means on.
void Tesrik_SetAutoToBaseCmd_Send(int on) { Send(on != 0 ? "set autotobase on" : "set autotobase off"); }

void Tesrik_SetRtkSolutionCmd_Send(int solution) {
  // Writes the same setting as Tesrik_SetCorsAppscence, so the later of the two calls decides the
  // scene.
  Send("set appscene foot");
  Send("rtksolution %d", solution);
}

void Tesrik_SetPPSOutputEnableCmd_Send() { Send("ppscontrol enable positive 1 1000"); }
void Tesrik_SetPPSOutputDisableCmd_Send() { Send("ppscontrol disable"); }

void Tesrik_CleanRawephCmd_Send() {
  // One line per satellite system, each queued on its own.
  Send("tst erase gpseph");
  Send("tst erase bd2eph");
  Send("tst erase gloeph");
}

// Entry points that do nothing ------------------------------------------------

void Tesrik_SetRecvTransPortModeCmd_Send(int) {}
void Tesrik_CancelRecvTransPortModeCmd_Send(int) {}
void Tesrik_try_SetRecvPort() {}
void Tesrik_try_CancelRecvPort() {}
void Tesrik_Log_RTD() {}
void Tesrik_UnLog_RTD() {}
void Tesrik_Log_RTCM23() {}
void Tesrik_UnLog_RTCM23() {}
void Tesrik_LogGroup_RTCM2XDiffData() {}
void Tesrik_LogCom1_Rawdata() {}
void Tesrik_UnLogCom1_Rawdata() {}
// These return 0, the same value the working builders give after sending, so a caller cannot tell
// from the result that nothing was sent.
int Tesrik_LogGroup_RTCM3XDiffData() { return 0; }
int Tesrik_Log_RTCM30() { return 0; }
int Tesrik_UnLog_RTCM30() { return 0; }
int Tesrik_Log_RTCM32() { return 0; }
int Tesrik_UnLog_RTCM32() { return 0; }
int Tesrik_UnlogCom1Group_RTCM3XDiffData(int) { return 0; }
int Tesrik_LogCom1Group_RTCM2XDiffData(int) { return 0; }
int Tesrik_UnlogCom1Group_RTCM2XDiffData(int) { return 0; }
int Tesrik_LogCom1Group_CMRDiffData(int) { return 0; }
int Tesrik_UnlogCom1Group_CMRDiffData(int) { return 0; }
int SiteMetaDataCommandSend(int) { return 0; }
int SetBinexTimeStamp(unsigned char) { return 0; }
int SendLogRawEphemData(unsigned char, float) { return 0; }
void SetBinexEndian(unsigned char) {}
void Tesrik_NmeaMsg_Handle(char*, int) {}
// The arguments are never touched, so null pointers do no harm here.
void IonoScinMessageDecode(const unsigned char*, const FrameHeader*) {}
