// Serial ports of the older code base on pseudo-terminals standing in for
// the panel, board and auxiliary UARTs: opening by port type, the raw line
// settings, which port each writer reaches, the ring buffer's append, and
// the panel receive thread moving bytes from the port into its ring, also
// without a port. This program builds the port code with _FORTIFY_SOURCE,
// where a descriptor outside select()'s set aborts.

#include "uart.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "FileTree.h"
#include "PtyPair.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"

namespace {

using station_test::PtyPair;

class PortRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    Vandra::Sysroot() = root_.path();
    ASSERT_EQ(mkdir(root_.file("dev").c_str(), 0755), 0);
  }
  void TearDown() override { Vandra::Sysroot().clear(); }

  // Makes the board path lead to the pty's port, as the sandbox links its
  // simulators.
  void Link(const PtyPair& pty, const char* board_path) {
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(symlink(pty.port.c_str(), (root_.path() + board_path).c_str()), 0);
  }

  // The station's panel port opened on the pty as the start-up opens it.
  void OpenPanelPort(const PtyPair& panel) {
    Link(panel, "/dev/ttyS2");
    fd_GnssPortC = open_port(fd_GnssPortC, 3);
    ASSERT_GE(fd_GnssPortC, 0);
    ASSERT_EQ(set_port(fd_GnssPortC, 115200, 8, 'N', 1), 0);
  }

  station_test::TempDir root_{"uart-root"};
};

// Bytes the test's end of a pty receives within a second (at most `count`).
std::string Received(const PtyPair& pty, size_t count) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd p{pty.board, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(pty.board, chunk, sizeof chunk);
    if (n > 0) out.append(chunk, static_cast<size_t>(n));
  }
  return out;
}

bool Readable(int fd, int milliseconds) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, milliseconds) > 0;
}

TEST_F(PortRoot, OpensTheDeviceOfEachPortType) {
  PtyPair panel, aux, modem;
  Link(panel, "/dev/ttyS2");
  Link(aux, "/dev/ttyS6");
  Link(modem, "/dev/ttyS5");

  const int c = open_port(-1, 3);
  ASSERT_GE(c, 0);
  EXPECT_NE(fcntl(c, F_GETFL) & O_NONBLOCK, 0) << "the panel port never blocks its reader";
  const int d = open_port(-1, 4);
  ASSERT_GE(d, 0);
  EXPECT_EQ(fcntl(d, F_GETFL) & O_NONBLOCK, 0);
  const int m = open_port(-1, 1);
  ASSERT_GE(m, 0);
  ASSERT_EQ(set_port(c, 115200, 8, 'N', 1), 0);
  ASSERT_EQ(write(c, "to panel", 8), 8);
  EXPECT_EQ(Received(panel, 8), "to panel");

  EXPECT_EQ(open_port(7, 9), 7) << "an unknown type opens nothing";
  EXPECT_EQ(open_port(-1, 0), -1);

  const struct {
    int type;
    const char* message;
  } missing[] = {{2, "can't open serial port USART"}, {5, "can't open serial port UART"},
                 {-2, "can't open serial port UART"}};
  for (const auto& x : missing) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(open_port(5, x.type), -1) << x.type;
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(x.message), std::string::npos) << x.type;
  }
  close(c);
  close(d);
  close(m);
}

TEST(SetPort, RawEightBitsWithoutParityAtAKnownSpeed) {
  const struct {
    int speed, bits;
    char parity;
    int stop;
    speed_t line;
    bool two_stop_bits;
  } cases[] = {
      {115200, 8, 'N', 1, B115200, false}, {4800, 8, 'N', 1, B9600, false},   {9600, 8, 'N', 2, B9600, true},
      {921600, 8, 'N', 3, B921600, false}, {460800, 7, 'E', 1, B460800, false}, {19200, 8, 'O', 1, B19200, false},
      {230400, 8, 'N', 1, B230400, false}, {57600, 8, 'N', 1, B57600, false},   {38400, 8, 'N', 1, B38400, false},
      {0, 8, 'N', 1, B9600, false},        {115201, 8, 'N', 1, B9600, false},
  };
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const int fd = open(pty.port.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  for (const auto& c : cases) {
    ASSERT_EQ(set_port(fd, c.speed, c.bits, c.parity, c.stop), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    const std::string what = std::to_string(c.speed) + " " + std::to_string(c.bits) + c.parity + std::to_string(c.stop);
    EXPECT_EQ(cfgetispeed(&t), c.line) << what;
    EXPECT_EQ(cfgetospeed(&t), c.line) << what;
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << what;
    EXPECT_EQ(t.c_cflag & PARENB, 0u) << what;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop_bits) << what;
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD)) << what;
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << what;
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u) << what;
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << what;
    EXPECT_EQ(t.c_cc[VMIN], 1) << what;
    EXPECT_EQ(t.c_cc[VTIME], 1) << what;
  }
  close(fd);
}

TEST(SetPort, DiscardsUnreadInputAndRefusesWhatIsNoTerminal) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const int fd = open(pty.port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(pty.Send("stale bytes\n"));  // a whole line: the port starts in canonical mode
  ASSERT_TRUE(Readable(fd, 1000));
  ASSERT_EQ(set_port(fd, 115200, 8, 'N', 1), 0);
  EXPECT_FALSE(Readable(fd, 50)) << "what came before the setting is gone";
  ASSERT_TRUE(pty.Send("fresh"));
  ASSERT_TRUE(Readable(fd, 1000));
  char got[16] = {};
  EXPECT_EQ(read(fd, got, sizeof got), 5);
  close(fd);

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  for (int not_a_terminal : {-1, pipe_fds[0]}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(set_port(not_a_terminal, 115200, 8, 'N', 1), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("setup serial"), std::string::npos);
  }
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

TEST(Writers, EachReachesItsOwnPort) {
  PtyPair board, panel, aux, adapter;
  for (PtyPair* p : {&board, &panel, &aux, &adapter}) ASSERT_TRUE(p->ok());
  const int b = open(board.port.c_str(), O_RDWR | O_NOCTTY);
  const int c = open(panel.port.c_str(), O_RDWR | O_NOCTTY);
  const int d = open(aux.port.c_str(), O_RDWR | O_NOCTTY);
  const int u = open(adapter.port.c_str(), O_RDWR | O_NOCTTY);
  for (int fd : {b, c, d, u}) ASSERT_EQ(set_port(fd, 115200, 8, 'N', 1), 0);
  fd_GnssPortB = b;
  fd_GnssPortC = c;
  fd_GnssPortD = d;
  fd_USB2UARTPort = u;

  static const unsigned char frame[] = {0xAA, 0x44, 0x12, 0x00, 0x1C};
  const std::string frame_text(reinterpret_cast<const char*>(frame), sizeof frame);
  const struct {
    const char* writer;
    int (*write)();
    PtyPair* port;
    std::string bytes;
  } cases[] = {
      {"Write_UartPort_BinMsg", [] { return Write_UartPort_BinMsg(fd_GnssPortD, frame, 5); }, &aux, frame_text},
      {"Write_UartPort_Msg", [] { return Write_UartPort_Msg(fd_GnssPortC, "reset\r\n"); }, &panel, "reset\r\n"},
      {"Write_Port_GnssUartB", [] { return Write_Port_GnssUartB("LOG VERSIONA ONCE\r\n"); }, &board,
       "LOG VERSIONA ONCE\r\n"},
      {"Write_PortGnss_BinMSG", [] { return Write_PortGnss_BinMSG(frame, 5); }, &board, frame_text},
      {"Write_Port_BinMSG", [] { return Write_Port_BinMSG(frame, 3); }, &panel, frame_text.substr(0, 3)},
      {"Write_Port_UartB_BinMsg", [] { return Write_Port_UartB_BinMsg(frame, 5); }, &board, frame_text},
      {"Write_Port_GnssUartC", [] { return Write_Port_GnssUartC("$PANEL\r\n"); }, &panel, "$PANEL\r\n"},
      {"Write_Port_UartD_BinMsg", [] { return Write_Port_UartD_BinMsg(frame, 5); }, &aux, frame_text},
      {"Write_Port_USB2UART", [] { return Write_Port_USB2UART("usb\n"); }, &adapter, "usb\n"},
  };
  for (const auto& w : cases) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(w.write(), static_cast<int>(w.bytes.size())) << w.writer;
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(Received(*w.port, w.bytes.size()), w.bytes) << w.writer;
    for (PtyPair* other : {&board, &panel, &aux, &adapter})
      if (other != w.port) EXPECT_FALSE(Readable(other->board, 0)) << w.writer;
    if (std::string(w.writer) == "Write_Port_GnssUartB") EXPECT_EQ(printed, "Cmd:LOG VERSIONA ONCE\r\n\n");
    else if (std::string(w.writer) == "Write_PortGnss_BinMSG") EXPECT_EQ(printed, "Length:5, Data: ");
    else EXPECT_EQ(printed, "") << w.writer;
  }

  // Nothing to write, or no port: nothing reaches a port and nothing breaks.
  EXPECT_EQ(Write_Port_GnssUartB(nullptr), -1);
  EXPECT_EQ(Write_Port_BinMSG(nullptr, 5), -1);
  EXPECT_EQ(Write_UartPort_Msg(b, nullptr), -1);
  fd_GnssPortD = -1;
  EXPECT_EQ(Write_Port_UartD_BinMsg(frame, 5), -1);
  for (PtyPair* p : {&board, &panel, &aux, &adapter}) EXPECT_FALSE(Readable(p->board, 20));
  for (int fd : {b, c, d, u}) close(fd);
  fd_GnssPortB = fd_GnssPortC = fd_GnssPortD = fd_USB2UARTPort = -1;
}

TEST(RingBuffer, AppendWrapsAtTheEnd) {
  auto ring = std::make_unique<UartInfo>();
  std::string bytes(16, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const uint32_t N = UartBufferSize;
  const struct {
    uint32_t write_index, length, end_index;
    uint32_t at_end;  // bytes that land from write_index on; the rest go to the start
  } cases[] = {
      {0, 16, 16, 16},  {100, 5, 105, 5},       {N - 10, 10, 0, 10}, {N - 10, 6, N - 4, 6},
      {N - 6, 10, 4, 6}, {N - 6, 6, 0, 6}, {N - 1, 16, 15, 1},  {N - 1, 0, N - 1, 0},
  };
  for (const auto& c : cases) {
    std::memset(ring.get(), 0, sizeof *ring);
    ring->WriteIndex = c.write_index;
    ring->ReadIndex = 77;
    MessageToUartBuffer(data, c.length, ring.get());
    EXPECT_EQ(ring->WriteIndex, c.end_index) << c.write_index << "+" << c.length;
    EXPECT_EQ(ring->ReadIndex, 77u) << "the writer never moves the reader";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ring->Data) + c.write_index, c.at_end), bytes.substr(0, c.at_end));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ring->Data), c.length - c.at_end), bytes.substr(c.at_end, c.length - c.at_end));
  }

  MessageToUartBuffer(data, 16, nullptr);  // ignored
  ring->WriteIndex = 3;
  MessageToUartBuffer(nullptr, 16, ring.get());
  EXPECT_EQ(ring->WriteIndex, 3u);
}

TEST(RingBuffer, MoreThanOneLapKeepsTheLastLap) {
  auto ring = std::make_unique<UartInfo>();
  const uint32_t N = UartBufferSize;
  std::string bytes(N + 1000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  ring->WriteIndex = 500;
  MessageToUartBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), ring.get());
  EXPECT_EQ(ring->WriteIndex, 1500u);
  // Appended byte by byte, byte i would land at (500 + i) % N: each place
  // keeps the byte of the last lap.
  for (uint32_t pos : {0u, 499u, 500u, 1499u, 1500u, N - 1}) {
    const size_t first = (pos + N - 500) % N;
    const size_t last = first + N < bytes.size() ? first + N : first;
    EXPECT_EQ(ring->Data[pos], static_cast<unsigned char>(bytes[last])) << pos;
  }
}

// Everything the panel ring holds, consumed as the panel handler does.
std::string TakePanelBytes() {
  std::string out;
  pthread_mutex_lock(&mut_panelMsg);
  const uint32_t end = Tesrik_UartInfo_Panel.WriteIndex;
  while (Tesrik_UartInfo_Panel.ReadIndex != end) {
    out += static_cast<char>(Tesrik_UartInfo_Panel.Data[Tesrik_UartInfo_Panel.ReadIndex]);
    Tesrik_UartInfo_Panel.ReadIndex = (Tesrik_UartInfo_Panel.ReadIndex + 1) % UartBufferSize;
  }
  pthread_mutex_unlock(&mut_panelMsg);
  return out;
}

void StartPanelThread() {
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, GnssUartRecv_thread, nullptr), 0);
  pthread_detach(thread);
}

TEST_F(PortRoot, PanelThreadMovesTheBytesIntoThePanelRing) {
  PtyPair panel;
  ASSERT_NO_FATAL_FAILURE(OpenPanelPort(panel));
  StartPanelThread();

  // More than one pass takes (2047 bytes), with every byte value.
  std::string sent;
  for (int i = 0; i < 5000; ++i) sent += static_cast<char>(i % 256);
  ASSERT_TRUE(panel.Send(sent));
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
    got += TakePanelBytes();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(got, sent);
}

// The thread's own passes wait for the panel without a time-out: bytes end
// the wait whenever they come, and a line whose other end hung up (it
// stays readable) is waited out instead of spun on.
TEST_F(PortRoot, APassThatWaitsForBytesEndsWithThemAndNeverSpins) {
  PtyPair panel;
  ASSERT_NO_FATAL_FAILURE(OpenPanelPort(panel));
  TakePanelBytes();

  std::thread sender([&] { panel.Send("first,second"); });
  std::string got;
  while (got.size() < std::strlen("first,second")) {
    GnssUartRecv_Pass(GnssUartRecv_UntilBytes);
    got += TakePanelBytes();
  }
  sender.join();
  EXPECT_EQ(got, "first,second");

  panel.Hangup();
  const auto start = std::chrono::steady_clock::now();
  GnssUartRecv_Pass(GnssUartRecv_UntilBytes);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900))
      << "a hung-up line wakes the pass at once; it must wait before looking again";
  EXPECT_EQ(TakePanelBytes(), "");
  ::close(fd_GnssPortC);
  fd_GnssPortC = -1;
}

TEST(PanelThread, WithoutAPortItOnlyWaits) {
  fd_GnssPortC = -1;
  fd_set readset;
  FD_ZERO(&readset);
  timeval timeout{0, 5000};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Read_Port_GnssUart(0, &readset, &timeout), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(5000))
      << "a pass without a port still waits out its time-out";

  // The thread's passes without a port: no abort here, where select()'s set
  // is checked, each one waits out its time-out (no busy loop), and nothing
  // lands in the ring.
  start = std::chrono::steady_clock::now();
  for (int pass = 0; pass < 3; ++pass) GnssUartRecv_Pass();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(3 * 5000));
  EXPECT_EQ(TakePanelBytes(), "");

  // Waiting for bytes needs a port: without one the pass still ends, after
  // the idle time, instead of blocking for ever or spinning.
  start = std::chrono::steady_clock::now();
  GnssUartRecv_Pass(GnssUartRecv_UntilBytes);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

}  // namespace
