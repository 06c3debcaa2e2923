// The board simulator on a pty, a data channel and a recording channel on
// the GNSS module, as an operator changes them: the start, the channel
// switched to ten epochs a second and back, the recording's station
// messages set to another interval. The channel gets each epoch of the
// board that its interval holds, and no line says that one was lost but
// where the board skipped one (as a busy machine can make it).

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "BoardSimulator.h"
#include "DataRecord.h"
#include "DecodedChannel.h"
#include "FileTree.h"
#include "GNSS_Filter_Preset.h"
#include "GNSS_FrameDispatch.h"
#include "GNSS_Module.h"
#include "GNSS_RTCM3Message.h"
#include "LogCapture.h"
#include "LoopbackTools.h"
#include "NetPeer.h"
#include "TCPTransmission.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_IO.h"
#include "Vandra_Sysroot.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

// The GPS MSM4 epochs (ms of the week) in a channel's stream, in order.
std::vector<int32_t> GpsEpochs(const std::string& stream) {
  std::vector<int32_t> epochs;
  GNSS_FrameDispatch frames;
  frames.add(stream.data(), stream.size(), GNSS_FrameDispatch::RTCM3, [&](auto& frame) {
    if constexpr (std::is_same<std::decay_t<decltype(frame)>, GNSS_RTCM3Message>::value) {
      int32_t epoch = 0;
      bool more = false;
      if (GNSS_RTCM3Message::getbitu(frame.raw, 24, 12) == 1074 && GNSS_RTCM3Message::MsmHeader(frame.raw, epoch, more))
        epochs.push_back(epoch);
    }
  });
  return epochs;
}

// The ms of the week (of the day without a day's name) that a loss line
// names: "Wed 13:18:07.3 GPS" or "13:18:07".
long long LineTime(const std::string& text) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  long long day = 0;
  std::string time = text;
  for (long long k = 0; k < 7; ++k)
    if (text.rfind(std::string(days[k]) + " ", 0) == 0) day = k, time = text.substr(4);
  int hours = 0, minutes = 0;
  double seconds = 0;
  std::sscanf(time.c_str(), "%d:%d:%lf", &hours, &minutes, &seconds);
  return day * 86400000 + (hours * 3600LL + minutes * 60LL) * 1000 + std::llround(seconds * 1000);
}

}  // namespace

TEST(LossWarnings, AStartARateChangeAndARecordingChangeLogNoLoss) {
  TempConfigFile config;
  TempDir root("loss-warnings");
  Vandra::Sysroot() = root.path();
  GNSS_Message_Type::Init();
  // A board in real time: a simulated clock faster than the host's makes
  // each stall of a busy machine as many seconds of the board's.
  BoardSimulator board;
  ASSERT_TRUE(board.ok()) << board.error();
  GNSS_Module module;
  module.LinkTickSeconds = 0.05;
  module.MessagePublisher.Subscribe([&](GNSS_Message* m) { module.GNSS_Message_Callback(m); });
  // What reached the station of the board's epochs: a busy machine can make
  // the board miss some, and those are lost indeed. Each MSM type's epochs
  // as the filters read them, and the GPS ones as the channel carries them.
  std::map<std::string, std::vector<long long>> published;
  std::vector<int32_t> boardGps;
  module.MessagePublisher.Subscribe([&](GNSS_Message* m) {
    if (m->messageType.type != GNSS_Message_Type::RTCM3 || !GNSS_RTCM3Message::IsMsm(m->messageType.id.To<int>())) return;
    std::vector<long long>& epochs = published[m->messageType.toString()];
    const long long ms = std::llround((m->time - Vandra::TimePoint()) * 1000);
    if (epochs.empty() || epochs.back() != ms) epochs.push_back(ms);
    int32_t epoch = 0;
    bool more = false;
    if (m->messageType.toString() == "RTCM1074.B" && GNSS_RTCM3Message::MsmHeader(m->raw, epoch, more) &&
        (boardGps.empty() || boardGps.back() != epoch))
      boardGps.push_back(epoch);
  });
  LogCapture log;

  TCPTransmission channel(1, &module);
  OpenDecodedServer(channel, GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0));
  T820Pro_DataRecord record(1, &module);
  ASSERT_EQ(record.Init("", 0, 0, 0), 0);
  record.fileType = DataRecord::RTCM3;
  record.filter = GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0);
  record.Enable = true;
  ASSERT_EQ(record.Change(), 0);
  const int reader = ConnectLoopback(channel.Port);
  ASSERT_GE(reader, 0);
  module.Init_Uart(board.port(), 2, 921600);

  std::string stream;
  // Runs the loop until the channel's stream holds `n` GPS epochs that
  // `which` takes, from `from` on.
  auto until = [&](std::size_t from, std::size_t n, bool (*which)(int32_t)) {
    return Vandra::AsyncStream::RunUntil(
        [&] {
          stream += ReadAll(reader);
          const std::vector<int32_t> epochs = GpsEpochs(stream);
          std::size_t k = 0;
          for (std::size_t i = from; i < epochs.size(); ++i) k += which(epochs[i]);
          return k >= n;
        },
        60);
  };
  // What the filters said, for a failure to show.
  auto warnings = [&] {
    std::string lines;
    for (const std::string& b : log.Bodies())
      if (b.find("[Warning]") == 0) lines += b;
    return lines.size() > 8000 ? lines.substr(lines.size() - 8000) : lines;
  };
  auto whole = [](int32_t e) { return e % 1000 == 0; };
  auto tenth = [](int32_t e) { return e % 1000 != 0; };

  ASSERT_TRUE(until(0, 6, whole)) << "the start" << "\n" << warnings();
  channel.filter = GNSS_Filter_Preset::RTCM3(4, 0.1, 5.0, 60.0);
  channel.Change();
  const std::size_t fast = GpsEpochs(stream).size();
  ASSERT_TRUE(until(fast, 20, tenth)) << "ten epochs a second" << "\n" << warnings();
  channel.filter = GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0);
  channel.Change();
  std::size_t slow = GpsEpochs(stream).size();
  ASSERT_TRUE(until(slow, 6, whole)) << "back at one a second" << "\n" << warnings();
  record.filter = GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 30.0);
  ASSERT_EQ(record.Change(), 0);
  slow = GpsEpochs(stream).size();
  ASSERT_TRUE(until(slow, 6, whole)) << "after the recording's change" << "\n" << warnings();
  ::close(reader);

  // The channel got each epoch of the board that its interval held: every
  // whole second from its first to its last, every tenth in between the
  // first and the last tenth it got; each once.
  const std::vector<int32_t> epochs = GpsEpochs(stream);
  ASSERT_FALSE(epochs.empty());
  const std::set<int32_t> got(epochs.begin(), epochs.end());
  EXPECT_EQ(got.size(), epochs.size()) << "an epoch relayed twice";
  int32_t firstTenth = INT32_MAX, lastTenth = INT32_MIN;
  for (int32_t e : epochs)
    if (tenth(e)) firstTenth = std::min(firstTenth, e), lastTenth = std::max(lastTenth, e);
  for (int32_t e : boardGps) {
    if (e < epochs.front() || e > epochs.back()) continue;
    if (whole(e) || (e >= firstTenth && e <= lastTenth)) EXPECT_EQ(got.count(e), 1u) << "epoch " << e << " not relayed";
  }
  // A line of lost epochs only where the board skipped them: between two
  // epochs that came one after the other, further apart than the two
  // before them. It names the output, how many and which epochs.
  for (const std::string& body : log.Bodies()) {
    const std::size_t said = body.find(" Message lost: ");
    if (said == std::string::npos || body.find("more not logged") != std::string::npos) continue;
    const std::size_t type = body.rfind(' ', said - 1) + 1;
    const std::string output = body.substr(10, type - 12);  // after "[Warning] ", before ": "
    EXPECT_TRUE(output == "data channel 1" || output == "recording channel 1") << body;
    const std::string name = body.substr(type, said - type);
    int lost = 0;
    double interval = 0;
    char first[32] = {0}, last[32] = {0};
    const std::string what = body.substr(said + 15);
    const int read = std::sscanf(what.c_str(), "%d epoch%*[s] of %lf s, %31[^,\n] to %31[^\n]", &lost, &interval, first, last);
    if (read != 4) {
      ASSERT_EQ(std::sscanf(what.c_str(), "1 epoch of %lf s, %31[^\n]", &interval, first), 2) << body;
      lost = 1;
      std::snprintf(last, sizeof last, "%s", first);
    }
    // GLONASS's epochs are stamped in Moscow time, which the line shows as
    // GPS time of day, three hours behind.
    const bool glonass = name == "RTCM1084.B";
    const long long period = glonass ? 86400000 : 604800000, moscow = glonass ? 3 * 3600000 : 0;
    const long long from = (LineTime(first) + moscow) % period, to = (LineTime(last) + moscow) % period;
    const long long step = std::llround(interval * 1000);
    EXPECT_EQ((to - from + period) % period / step + 1, lost) << body;
    // The board's epochs of the type before and after the lost ones.
    const std::vector<long long>& line = published[name];
    bool found = false;
    for (std::size_t k = 1; k + 1 < line.size() && !found; ++k) {
      const long long before = line[k] % period, after = line[k + 1] % period;
      auto ahead = [period](long long a, long long b) { return ((b - a) % period + period) % period; };
      if (ahead(before, from) == 0 || ahead(before, from) > ahead(before, after) || ahead(to, after) == 0) continue;
      found = ahead(before, to) < ahead(before, after);
      EXPECT_GT(ahead(before, after), ahead(line[k - 1] % period, before)) << body;
    }
    EXPECT_TRUE(found) << body;
  }
  record.Enable = false;
  record.Change();
}
