// Arbitrary bytes from the front panel through the frame search and the
// message handler: the input goes into the panel ring in pieces (the first
// byte picks their size), the handler runs after each piece, and every frame
// the station writes back must be whole (an AA 44 12 header and a CRC that
// checks, cut by the panel simulator's independent code) and no longer than
// the status text's buffer. The handler must take every byte it is given.
// The shared records are process-local copies; the start-up's panel
// functions are the recording stand-ins.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "PanelBridgeRecorder.h"
#include "panel.h"
#include "sharememory.h"
#include "sim_panel.h"
#include "uart.h"

namespace {

CorsConfigPara config;
CorsMonitorPara monitor;
NmeaInfo nmea;
int replies[2] = {-1, -1};

void Setup() {
  shared_config = &config;
  shared_monitor = &monitor;
  shared_nmea = &nmea;
  CHECK(pipe2(replies, O_NONBLOCK | O_CLOEXEC) == 0);
  fd_GnssPortC = replies[1];
  station_test::PanelBridge::SetPins("135790", "2468");
  station_test::PanelBridge::SetStatusText("{\"Version\":\"1\",\"Home\":{\"time\":\"2024-01-01 00:00\"}}");
}

void Drain(panel_sim::FrameCutter& cutter) {
  char chunk[65536];
  std::vector<std::string> frames;
  for (ssize_t n; (n = read(replies[0], chunk, sizeof chunk)) > 0;) cutter.Feed(chunk, static_cast<std::size_t>(n), frames);
  for (const std::string& f : frames) {
    CHECK(f.size() >= PanelHeaderLength + PanelCrcLength);
    CHECK(f.size() <= PanelStatusJsonBufferSize);
    CHECK(panel_sim::Crc32(f) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (Setup(), true);
  (void)ready;
  Tesrik_PanelMsg_Reset();
  if (size == 0) return 0;
  // Pieces of 1 to 256 bytes: at most eight frames, well within the pipe.
  const size_t piece = 1 + data[0];
  panel_sim::FrameCutter cutter;
  for (size_t at = 1; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    pthread_mutex_lock(&mut_panelMsg);
    MessageToUartBuffer(data + at, static_cast<std::uint32_t>(n), &Tesrik_UartInfo_Panel);
    pthread_mutex_unlock(&mut_panelMsg);
    Tesrik_PanelMsg_Handle();
    CHECK(Tesrik_UartInfo_Panel.ReadIndex == Tesrik_UartInfo_Panel.WriteIndex);
    Drain(cutter);
  }
  Tesrik_PanelMsg_FormatDone(data[0] & 1);
  Drain(cutter);
  station_test::PanelBridge::TakeSettings();
  return 0;
}
