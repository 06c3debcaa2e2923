#include "uart.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <string>

#include "Vandra_Module.h"
#include "Vandra_Sysroot.h"

UartInfo Tesrik_UartInfo_Panel;
UartInfo Tesrik_UartInfo_OEM;

int fd_GnssPortB = -1;
int fd_GnssPortC = -1;
int fd_GnssPortD = -1;
int fd_USB2UARTPort = -1;

pthread_mutex_t mut_UartB = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t mut_TesrikBinary = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t mut_panelMsg = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t mut_UartC = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t mut_TesrikNmea = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t mut_TesrikUSB1 = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t mut_USB2UART = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t mut_GeoCOMASCII = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t GET_UPDATE_RES = PTHREAD_COND_INITIALIZER;
pthread_cond_t OemRingFilled = PTHREAD_COND_INITIALIZER;

namespace {

struct PortType {
  int type;
  const char* device;
  int flags;
  const char* failure;
};

const PortType kPorts[] = {
    {1, "/dev/ttyS5", 0, "can't open serial port UART"},
    {2, "/dev/ttyS3", O_NONBLOCK | O_NOCTTY, "can't open serial port USART"},
    {3, "/dev/ttyS2", O_NONBLOCK, "can't open serial port USART"},
    {4, "/dev/ttyS6", 0, "can't open serial port UART"},
    {5, "/dev/ttyUSB0", 0, "can't open serial port UART"},
    {-2, "/dev/chn/2", 0, "can't open serial port UART"},
};

speed_t LineSpeed(int speed) {
  switch (speed) {
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B9600;  // 9600 and every rate the board's ports don't run
  }
}

int WriteBytes(int fd, const void* bytes, size_t length) {
  if (bytes == nullptr) return -1;
  return static_cast<int>(::write(fd, bytes, length));
}

int WriteText(int fd, const char* text) {
  if (text == nullptr) return -1;
  return WriteBytes(fd, text, std::strlen(text));
}

int WriteCount(int length) { return length < 0 ? 0 : length; }

// select() may only be given descriptors inside its set: -1 (no port) or one
// past FD_SETSIZE is undefined, and a fortified build aborts the station.
bool Selectable(int fd) { return fd >= 0 && fd < FD_SETSIZE; }

const long kPanelPassMicroseconds = 5000;
// How long the thread sleeps before it looks again at a missing or failed
// port; an open port is waited on without a time-out.
const long kPanelIdleWaitMicroseconds = 1000000;

}  // namespace

int open_port(int fd, int type) {
  for (const PortType& p : kPorts) {
    if (p.type != type) continue;
    const int opened = ::open(Vandra::SysPath(p.device).c_str(), O_RDWR | O_CLOEXEC | p.flags);
    if (opened < 0) {
      std::perror(p.failure);
      return -1;
    }
    return opened;
  }
  return fd;
}

int set_port(int fd, int speed, int bits, char parity, int stop) {
  // The board's peers all run 8N1: bits and parity are accepted as callers
  // pass them and leave the line at 8 data bits without parity.
  (void)bits;
  (void)parity;
  termios current{};
  if (tcgetattr(fd, &current) != 0) {
    std::perror("setup serial");
    return -1;
  }
  termios line{};
  line.c_cflag |= CLOCAL | CREAD;
  line.c_cflag &= ~CSIZE;
  line.c_cflag |= CS8;
  line.c_cflag &= ~PARENB;
  const speed_t rate = LineSpeed(speed);
  cfsetispeed(&line, rate);
  cfsetospeed(&line, rate);
  if (stop == 2) line.c_cflag |= CSTOPB;
  else line.c_cflag &= ~CSTOPB;
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 1;
  tcflush(fd, TCIFLUSH);
  if (tcsetattr(fd, TCSANOW, &line) != 0) {
    std::perror("com set");
    return -1;
  }
  return 0;
}

int Write_UartPort_BinMsg(int fd, const unsigned char* bytes, int length) {
  return WriteBytes(fd, bytes, static_cast<size_t>(WriteCount(length)));
}

int Write_UartPort_Msg(int fd, const char* text) { return WriteText(fd, text); }

int Write_Port_GnssUartB(const char* text) {
  if (text == nullptr) return -1;
  std::printf("Cmd:%s\n", text);
  return WriteText(fd_GnssPortB, text);
}

int Write_PortGnss_BinMSG(const unsigned char* bytes, int length) {
  const int written = WriteBytes(fd_GnssPortB, bytes, static_cast<size_t>(WriteCount(length)));
  if (bytes != nullptr) std::printf("Length:%d, Data: ", written);
  return written;
}

int Write_Port_BinMSG(const unsigned char* bytes, int length) {
  return WriteBytes(fd_GnssPortC, bytes, static_cast<size_t>(WriteCount(length)));
}

int Write_Port_UartB_BinMsg(const unsigned char* bytes, int length) {
  return WriteBytes(fd_GnssPortB, bytes, static_cast<size_t>(WriteCount(length)));
}

int Write_Port_GnssUartC(const char* text) { return WriteText(fd_GnssPortC, text); }

int Write_Port_UartD_BinMsg(const unsigned char* bytes, int length) {
  return WriteBytes(fd_GnssPortD, bytes, static_cast<size_t>(WriteCount(length)));
}

int Write_Port_USB2UART(const char* text) { return WriteText(fd_USB2UARTPort, text); }

void MessageToUartBuffer(const unsigned char* bytes, std::uint32_t length, UartInfo* buffer) {
  if (buffer == nullptr || bytes == nullptr) return;
  std::uint32_t w = buffer->WriteIndex;
  if (length > UartBufferSize) {
    // Only the last lap survives; the index moves as if all had been written.
    const std::uint32_t skipped = length - UartBufferSize;
    w = static_cast<std::uint32_t>((static_cast<std::uint64_t>(w) + skipped) % UartBufferSize);
    bytes += skipped;
    length = UartBufferSize;
  }
  const std::uint32_t room = UartBufferSize - w;
  if (length < room) {
    std::memcpy(buffer->Data + w, bytes, length);
    buffer->WriteIndex = w + length;
  } else if (length == room) {
    std::memcpy(buffer->Data + w, bytes, length);
    buffer->WriteIndex = 0;
  } else {
    std::memcpy(buffer->Data + w, bytes, room);
    std::memcpy(buffer->Data, bytes + room, length - room);
    buffer->WriteIndex = length - room;
  }
}

int Read_Port_GnssUart(int nfds, fd_set* readset, struct timeval* timeout) {
  const int fd = fd_GnssPortC;
  if (!Selectable(fd) || readset == nullptr || !FD_ISSET(fd, readset)) {
    // No panel port: wait out the pass's time-out, so the thread never spins.
    if (timeout != nullptr) {
      timespec wait{timeout->tv_sec, timeout->tv_usec * 1000L};
      while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
      }
    }
    return 0;
  }
  if (select(nfds, readset, nullptr, nullptr, timeout) <= 0 || !FD_ISSET(fd, readset)) return 0;
  unsigned char received[2048];
  std::memset(received, 0, sizeof received);
  const ssize_t n = ::read(fd, received, sizeof received - 1);
  if (n <= 0) return 0;
  pthread_mutex_lock(&mut_panelMsg);
  MessageToUartBuffer(received, static_cast<std::uint32_t>(n), &Tesrik_UartInfo_Panel);
  pthread_mutex_unlock(&mut_panelMsg);
  return static_cast<int>(n);
}

void GnssUartRecv_Pass(long waitMicroseconds) {
  const int fd = fd_GnssPortC;
  fd_set readset;
  FD_ZERO(&readset);
  if (Selectable(fd)) FD_SET(fd, &readset);
  timeval timeout{waitMicroseconds / 1000000, waitMicroseconds % 1000000};
  // A wait without a port has to be bounded, or the pass would return at
  // once and the thread spin.
  const bool untilBytes = waitMicroseconds < 0 && Selectable(fd);
  if (waitMicroseconds < 0) timeout = {kPanelIdleWaitMicroseconds / 1000000, kPanelIdleWaitMicroseconds % 1000000};
  // The pause lets the rest of a frame arrive, so that it is read whole;
  // after a quiet wait there is nothing to gather.
  if (Read_Port_GnssUart(fd + 1, &readset, untilBytes ? nullptr : &timeout) > 0) {
    ::usleep(kPanelPassMicroseconds);
  } else if (untilBytes) {
    // Woken without bytes: the line hung up or failed, and it stays
    // readable; waiting out the idle time keeps the thread from spinning.
    timespec wait{timeout.tv_sec, timeout.tv_usec * 1000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
  }
}

void* GnssUartRecv_thread(void*) {
  Vandra::AsyncStream::Signal::Block();
  // With its port open the thread sleeps until the panel sends (or the line
  // hangs up); only without a port does it look again once a second.
  for (;;) GnssUartRecv_Pass(GnssUartRecv_UntilBytes);
  return nullptr;
}
