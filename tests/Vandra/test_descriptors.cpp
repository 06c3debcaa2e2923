// A program the station starts (a shell command, and the daemons such a
// command leaves running) inherits none of the station's own descriptors:
// the loop, its timers and wake-ups, the signal descriptor, recording and
// log files, the board's serial port and a pseudo-terminal.

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "LoopTestSupport.h"
#include "PtyPair.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_File.h"
#include "Vandra_AsyncStream_PseudoTerminal.h"
#include "Vandra_AsyncStream_Timer.h"
#include "Vandra_AsyncStream_Uart.h"
#include "Vandra_FileRecorder.h"
#include "Vandra_Utilities.h"

namespace {

// What a descriptor of this process stands for ("socket:[…]", a path, …).
std::string Target(int fd) {
  char link[PATH_MAX] = {};
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
  return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : "";
}

}  // namespace

TEST(Descriptors, ShellCommandsInheritNoneOfTheStationsOwn) {
  station_test::StartChildReaper();
  station_test::TempDir dir("descriptors");
  station_test::PtyPair board;
  ASSERT_TRUE(board.ok());

  Vandra::V1::AsyncStream::Timer v1(60, "V1");
  Vandra::V2::AsyncStream::Timer v2;
  v2.Set(60, false, false, true);
  v2.open();
  Vandra::AsyncStream::File file("File", dir.file("file.bin"));
  Vandra::V4::FileRecorder recorder;
  recorder.Set(dir.file("records"), 3600, 1000000, 10, true, Vandra::AsyncStream::File::Write_Buffered_Flush, 60);
  recorder.open();
  recorder.write("data");
  Vandra::AsyncStream::Uart port(board.port);
  ASSERT_TRUE(port.isOpened());
  Vandra::AsyncStream::PseudoTerminal terminal("sleep %s", "1");
  bool exited = false;
  terminal.Exited_Callback = [&] { exited = true; };
  terminal.open();
  ASSERT_GT(terminal.master_fd, 0);

  const std::vector<std::string> own = {
      Target(Vandra::AsyncStream::IO::Get_Golbal_Epoll()->epoll_fd),
      Target(v1.fd),
      Target(v2.fd),
      Target(fileno(file.stream)),
      Target(fileno(recorder.file.stream)),
      Target(port.fd),
      Target(terminal.master_fd),
      Target(terminal.slave_fd),
      "[signalfd]",
      "[eventfd]",
  };
  const std::string listing = dir.file("fds.txt");
  ASSERT_EQ(Vandra::SystemCommand::Exec("ls -l /proc/$$/fd > %s", Vandra::SystemCommand::Quote(listing).c_str()), 0);
  const std::string inherited = station_test::ReadFileBytes(listing);
  ASSERT_FALSE(inherited.empty());
  for (const std::string& target : own) {
    ASSERT_FALSE(target.empty());
    EXPECT_EQ(inherited.find(target), std::string::npos) << target << " in\n" << inherited;
  }
  EXPECT_TRUE(station_test::RunLoopUntil([&] { return exited; }, 20));
  recorder.close();
}
