// The board simulator on a pty, a data channel and a recording channel on
// the GNSS module, as an operator changes them: the start, the channel
// switched to ten epochs a second and back, the recording's station
// messages set to another interval. The board loses no epoch, the channel
// gets each one its interval holds, and no line says that one was lost.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "BoardSimulator.h"
#include "DataRecord.h"
#include "FileTree.h"
#include "GNSS_Filter_Preset.h"
#include "GNSS_FrameDispatch.h"
#include "GNSS_Module.h"
#include "GNSS_RTCM3Message.h"
#include "LogCapture.h"
#include "LogCount.h"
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

}  // namespace

TEST(LossWarnings, AStartARateChangeAndARecordingChangeLogNoLoss) {
  TempConfigFile config;
  TempDir root("loss-warnings");
  Vandra::Sysroot() = root.path();
  GNSS_Message_Type::Init();
  // The board's clock four times as fast as the wall clock.
  BoardSimulator board({"--clock-rate", "4"});
  ASSERT_TRUE(board.ok()) << board.error();
  GNSS_Module module;
  module.LinkTickSeconds = 0.05;
  module.MessagePublisher.Subscribe([&](GNSS_Message* m) { module.GNSS_Message_Callback(m); });
  LogCapture log;

  TCPTransmission channel(1, &module);
  channel.Init();
  channel.Enable = true;
  channel.connectionType = TCPTransmission::TCP_Server;
  channel.dataType = TCPTransmission::Decoded_Messages;
  channel.Port = FreePort();
  channel.filter = GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0);
  channel.Change();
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
  auto whole = [](int32_t e) { return e % 1000 == 0; };
  auto tenth = [](int32_t e) { return e % 1000 != 0; };

  ASSERT_TRUE(until(0, 6, whole)) << "the start";
  channel.filter = GNSS_Filter_Preset::RTCM3(4, 0.1, 5.0, 60.0);
  channel.Change();
  const std::size_t fast = GpsEpochs(stream).size();
  ASSERT_TRUE(until(fast, 20, tenth)) << "ten epochs a second";
  channel.filter = GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 60.0);
  channel.Change();
  std::size_t slow = GpsEpochs(stream).size();
  ASSERT_TRUE(until(slow, 6, whole)) << "back at one a second";
  record.filter = GNSS_Filter_Preset::RTCM3(4, 1.0, 5.0, 30.0);
  ASSERT_EQ(record.Change(), 0);
  slow = GpsEpochs(stream).size();
  ASSERT_TRUE(until(slow, 6, whole)) << "after the recording's change";
  ::close(reader);

  // Each epoch once, none skipped: a whole second, then the tenths from
  // where the board began them, then whole seconds again.
  const std::vector<int32_t> epochs = GpsEpochs(stream);
  for (std::size_t i = 1; i < epochs.size(); ++i) {
    const int32_t step = epochs[i] - epochs[i - 1];
    const int tenths = tenth(epochs[i]) + tenth(epochs[i - 1]);
    EXPECT_TRUE(tenths == 2 ? step == 100 : tenths == 1 ? step > 0 && step < 1000 : step == 1000)
        << epochs[i - 1] << " then " << epochs[i];
  }
  EXPECT_EQ(FileLines(log, "Message lost"), 0);
  record.Enable = false;
  record.Change();
}
