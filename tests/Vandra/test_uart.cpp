// The serial port stream against a pty pair standing in for the board's
// port: raw line settings and speeds, reads through the loop, writes that
// the port cannot take at once, hang-up.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "LogCapture.h"
#include "LogCount.h"
#include "PtyPair.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_Uart.h"

using Vandra::AsyncStream::Uart;
using station_test::PtyPair;

namespace {

bool RunUntil(const std::function<bool()>& done, double seconds = 20.0) {
  return Vandra::AsyncStream::RunUntil(done, seconds);
}

// A payload that shows lost, doubled or reordered bytes.
std::string Pattern(size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + seed + i / 251) & 0xFF);
  return out;
}

termios Attributes(int fd) {
  termios tty{};
  EXPECT_EQ(tcgetattr(fd, &tty), 0);
  return tty;
}

int OpenLines(station_test::LogCapture& log) {
  int n = 0;
  for (const std::string& body : log.Bodies())
    if (body.find("打开串口") != std::string::npos) ++n;
  return n;
}

// The board reads `count` bytes on a thread of its own while the loop runs.
struct BoardReader {
  BoardReader(const PtyPair& pair, size_t count)
      : thread([this, &pair, count] {
          got = pair.Receive(count);
          done = true;
        }) {}
  ~BoardReader() { thread.join(); }
  std::string got;
  std::atomic<bool> done{false};
  std::thread thread;
};

}  // namespace

TEST(Uart, BoardBytesReachTheHandlerInOrderWhateverTheBurstSize) {
  PtyPair pair;
  ASSERT_TRUE(pair.ok());
  Uart uart;
  uart.Set(pair.port, 921600);
  EXPECT_FALSE(uart.isOpened());  // Set stores; a closed port stays closed
  uart.open();
  ASSERT_TRUE(uart.isOpened());
  ASSERT_TRUE(uart.registered);

  std::string seen;
  uart.RecvEvent_Callback = [&](std::string& buffer) {
    seen += buffer;
    buffer.clear();
  };
  // Bursts far larger than one read and than the terminal's buffers: the
  // board blocks until the loop has read enough.
  const std::string sent = "$GPGGA,1*00\r\n" + Pattern(300000, 7) + Pattern(70000, 3);
  std::thread board([&] { EXPECT_TRUE(pair.Send(sent)); });
  EXPECT_TRUE(RunUntil([&] { return seen.size() >= sent.size(); }));
  board.join();
  EXPECT_EQ(seen.size(), sent.size());
  EXPECT_TRUE(seen == sent);
  EXPECT_TRUE(uart.isOpened());
}

TEST(Uart, DefaultHandlerLogsAndEmptiesTheBuffer) {
  PtyPair pair;
  ASSERT_TRUE(pair.ok());
  station_test::LogCapture log;
  Uart uart(pair.port);
  ASSERT_TRUE(uart.isOpened());
  ASSERT_TRUE(pair.Send("hello"));
  EXPECT_TRUE(RunUntil([&] { return log.Contains("RecvEvent 5 Bytes\r\n"); }));
  EXPECT_TRUE(uart.recv_buffer.empty());
}

TEST(Uart, OpensRawAtEveryStandardSpeedAndRefusesOthers) {
  struct Case {
    int32_t rate;
    speed_t speed;  // B0: refused
  };
  const Case cases[] = {
      {9600, B9600},       {4800, B4800},     {57600, B57600},   {115200, B115200},   {230400, B230400},
      {460800, B460800},   {921600, B921600}, {19200, B19200},   {1500000, B1500000}, {12345, B0},
      {-115200, B0},       {921601, B0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(Uart::BaudrateIntToTermiosBaud(c.rate), c.speed);
    PtyPair pair;
    ASSERT_TRUE(pair.ok());
    station_test::LogCapture log;
    Uart uart;
    uart.Set(pair.port, c.rate);
    uart.open();
    if (c.speed == B0) {
      EXPECT_FALSE(uart.isOpened());
      EXPECT_FALSE(uart.registered);
      EXPECT_EQ(uart.fd, -1);
      EXPECT_TRUE(log.Contains("Unsupported baud rate " + std::to_string(c.rate)));
      continue;
    }
    ASSERT_TRUE(uart.isOpened());
    EXPECT_TRUE(log.Contains("打开串口 " + pair.port + " " + std::to_string(c.rate) + " fd=" + std::to_string(uart.fd)));
    const termios tty = Attributes(uart.fd);
    EXPECT_EQ(cfgetospeed(&tty), c.speed);
    EXPECT_EQ(cfgetispeed(&tty), c.speed);
    EXPECT_EQ(tty.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tty.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON), 0u);
    EXPECT_EQ(tty.c_oflag & OPOST, 0u);
    EXPECT_EQ(tty.c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tty.c_cc[VMIN], 0);
    EXPECT_EQ(tty.c_cc[VTIME], 5);
    uart.close();
    EXPECT_FALSE(uart.registered);
  }
}

TEST(Uart, SetReopensOnlyWhenPathOrRateChange) {
  PtyPair first, second;
  ASSERT_TRUE(first.ok() && second.ok());
  station_test::LogCapture log;
  Uart uart(first.port);
  ASSERT_TRUE(uart.isOpened());
  ASSERT_EQ(OpenLines(log), 1);

  uart.Set(first.port, 0);
  uart.Set(first.port, 115200);
  EXPECT_EQ(OpenLines(log), 1) << "same path and rate: no reopen";
  EXPECT_TRUE(uart.registered);

  uart.Set(first.port, 921600);
  EXPECT_EQ(OpenLines(log), 2);
  ASSERT_TRUE(uart.isOpened());
  const termios tty = Attributes(uart.fd);
  EXPECT_EQ(cfgetospeed(&tty), B921600);

  uart.Set(second.port, 0);  // the rate is kept
  EXPECT_EQ(OpenLines(log), 3);
  EXPECT_EQ(uart.device, second.port);
  EXPECT_EQ(uart.baudrate, 921600);
  EXPECT_TRUE(log.Contains("打开串口 " + second.port + " 921600"));

  // Opening an open port again (the line check does) leaves one working port.
  const int fd = uart.fd;
  uart.open();
  EXPECT_EQ(uart.fd, fd);
  EXPECT_TRUE(uart.registered);
  std::string seen;
  uart.RecvEvent_Callback = [&](std::string& buffer) {
    seen += buffer;
    buffer.clear();
  };
  ASSERT_TRUE(second.Send("after"));
  EXPECT_TRUE(RunUntil([&] { return seen == "after"; }));

  uart.close();
  uart.Set(first.port, 57600);
  EXPECT_FALSE(uart.isOpened()) << "a closed port stays closed";
  EXPECT_EQ(uart.baudrate, 57600);
}

TEST(Uart, WhatTheFullPortCannotTakeIsWrittenLaterInOrder) {
  PtyPair pair;
  ASSERT_TRUE(pair.ok());
  Uart uart;
  uart.Set(pair.port, 921600);
  uart.open();
  ASSERT_TRUE(uart.isOpened());

  // The board reads nothing yet: the terminal fills and takes only a part.
  const std::string command = Pattern(200000, 1);
  EXPECT_EQ(uart.write(command), static_cast<int>(command.size()));
  EXPECT_TRUE(uart.isOpened());
  ASSERT_FALSE(uart.send_buffer.empty());
  EXPECT_LT(uart.send_buffer.size(), command.size());
  // A full port is no error: later writes queue behind the rest, in order.
  EXPECT_EQ(uart.write("log versiona\r\n"), 14);
  const std::string correction = Pattern(3000, 9);
  EXPECT_EQ(uart.write(correction), static_cast<int>(correction.size()));
  // Beyond the backlog's bound a write is refused whole, the port stays open.
  // A feeder that goes on costs the log one line and one count, not a line
  // a write.
  const size_t limit = uart.send_limit;
  uart.send_limit = uart.send_buffer.size() + 10;
  station_test::LogCapture log;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(uart.write("0123456789A"), -1);
  EXPECT_EQ(station_test::CountLines(log, "bytes refused, "), 1);
  EXPECT_EQ(station_test::CountLines(log, "1 more writes refused (11 bytes)"), 1);
  EXPECT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(uart.write("0123456789"), 10);
  uart.send_limit = limit;
  EXPECT_TRUE(uart.isOpened());

  const std::string want = command + "log versiona\r\n" + correction + "0123456789";
  BoardReader board(pair, want.size());
  EXPECT_TRUE(RunUntil([&] { return board.done.load(); }));
  EXPECT_TRUE(RunUntil([&] { return uart.send_buffer.empty(); }));
  EXPECT_EQ(board.got.size(), want.size());
  EXPECT_TRUE(board.got == want);
}

TEST(Uart, NothingToReadIsNoErrorButHangupCloses) {
  PtyPair pair;
  ASSERT_TRUE(pair.ok());
  Uart uart(pair.port);
  ASSERT_TRUE(uart.isOpened());
  EXPECT_EQ(uart.read(), "");
  EXPECT_TRUE(uart.isOpened()) << "EAGAIN must not close the port";

  int calls = 0;
  uart.RecvEvent_Callback = [&](std::string&) { ++calls; };
  pair.Hangup();
  EXPECT_TRUE(RunUntil([&] { return !uart.isOpened(); }));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(uart.registered);
  EXPECT_EQ(uart.fd, -1);
  EXPECT_EQ(uart.write("x"), -1);
}

TEST(Uart, MissingDeviceStaysClosedAndUnregistered) {
  station_test::LogCapture log;
  testing::internal::CaptureStdout();
  Uart uart("/nonexistent/ttyS3");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(uart.isOpened());
  EXPECT_FALSE(uart.registered);
  EXPECT_TRUE(log.Contains("打开串口 /nonexistent/ttyS3 115200 fd=-1"));
  EXPECT_NE(out.find("from tcgetattr"), std::string::npos) << out;
  EXPECT_NE(out.find("from tggetattr"), std::string::npos) << out;
}

// Only a character device is a serial port: a regular file written on the
// device's name while the device was away (`echo ... > /dev/ttyUSB0`), or a
// named pipe, is refused, left as it was and said for what it is; the pty
// itself is taken.
TEST(Uart, APathThatIsNoCharacterDeviceIsNotTakenForThePort) {
  station_test::TempDir dir("uart-path");
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const std::string file = dir.file("file"), fifo = dir.file("fifo");
  {
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("written while the device was away\n", f);
    std::fclose(f);
  }
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string refused;
  };
  for (const Case& c : {Case{file, "a regular file"}, Case{fifo, "a named pipe"}, Case{pty.port, ""}}) {
    SCOPED_TRACE(c.path);
    Uart uart;
    uart.log_opens = false;
    uart.device = c.path;
    uart.open();
    EXPECT_EQ(uart.open_refused, c.refused);
    EXPECT_EQ(uart.isOpened(), c.refused.empty());
    EXPECT_EQ(uart.registered, c.refused.empty());
    EXPECT_EQ(uart.write("probe\r\n"), c.refused.empty() ? 7 : -1);
    if (uart.isOpened()) uart.close();
  }
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 34);
}
