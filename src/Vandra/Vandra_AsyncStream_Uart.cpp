/*
 * Runs a serial port as a stream on an event loop. Opening maps the stored rate to a termios
 * speed, checks that the path is a character device, puts the line in raw mode and registers the
 * descriptor. Input passes through a scratch buffer into recv_buffer and on to a callback. Output
 * goes straight to the device, and what it does not take waits in send_buffer until the port is
 * writable. Closing drops that backlog, and a failed read closes the port too.
 */
#include "Vandra_AsyncStream_Uart.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "Vandra_AsyncStream_Descriptor.h"
#include "Vandra_Logger.h"

namespace Vandra {
namespace AsyncStream {

namespace {

// The B constants are codes rather than plain rates on Linux, so a rate has to be looked up
// instead of cast.
struct Speed {
  int32_t rate;
  speed_t speed;
};

// Every standard speed of the Linux termios interface from 50 baud up.
constexpr Speed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

// What an opened path is when it is no character device; "" when it is one.
std::string NotADevice(int fd) {
  struct stat st {};
  // fstat looks at the descriptor, so the answer concerns the file really opened even if the path
  // changes meanwhile. A failed fstat also gives "", and open() then keeps the descriptor.
  if (fstat(fd, &st) != 0 || S_ISCHR(st.st_mode)) return "";
  if (S_ISREG(st.st_mode)) return "a regular file";
  if (S_ISFIFO(st.st_mode)) return "a named pipe";
  if (S_ISBLK(st.st_mode)) return "a block device";
  return "not a character device";
}

}  // namespace

Uart::Uart() {
  RecvEvent_Callback = [](std::string& buffer) {
    VLOG(200, "", "\33[92m", "RecvEvent %d Bytes\r\n", static_cast<int>(buffer.size()));
    // The argument is recv_buffer itself. Without the clear it would grow with each event, so a
    // replacement callback has to remove what it used.
    buffer.clear();
  };
}

Uart::Uart(std::string path) : Uart() {
  device = std::move(path);
  open();
}

Uart::~Uart() {
  if (opened) close();
}

void Uart::Set(std::string path, int32_t rate) {
  // The 0 is replaced before the comparison, so Set(device, 0) counts as no change and leaves an
  // open port alone.
  if (rate == 0) rate = baudrate;
  if (path == device && rate == baudrate) return;
  device = std::move(path);
  baudrate = rate;
  reopen();
}

void Uart::open() {
  if (opened) return;
  // Looked up before the device is touched. B0 means hang up in termios, which leaves it free to
  // stand for "no such speed" here.
  const speed_t speed = BaudrateIntToTermiosBaud(baudrate);
  if (speed == B0) {
    VLOG(500, name, "\33[91m\33[1m", "Unsupported baud rate %d for %s: port not opened", static_cast<int>(baudrate),
         device.c_str());
    return;
  }
  // O_NOCTTY keeps the port from becoming the controlling terminal, and O_CLOEXEC keeps programs
  // started by exec from inheriting the descriptor.
  fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_SYNC | O_CLOEXEC);
  open_refused.clear();
  if (fd != -1) {
    // A serial port is a character device: anything else on the path is
    // not the port, and bytes written into it would reach nobody.
    open_refused = NotADevice(fd);
    if (!open_refused.empty()) {
      ::close(fd);
      fd = -1;
    }
  }
  if (log_opens) {
    VLOG(300, name, "\33[94m", "打开串口 %s %d fd=%d", device.c_str(), static_cast<int>(baudrate), fd);
  } else if (fd == -1) {
    return;
  }
  set_interface_attribs(fd, speed, 0);
  set_blocking(fd, 0);
  opened = fd != -1;
  if (opened) Register();
}

void Uart::close() {
  // Deregistering comes first, while the descriptor number still belongs to this port; once
  // closed, the number can be given to another file.
  if (registered) Deregister();
  if (fd >= 0) ::close(fd);
  fd = -1;
  opened = false;
  send_buffer.clear();  // bytes for a port that is gone
}

bool Uart::isOpened() { return opened; }

size_t Uart::Unsent() const {
  int queued = 0;
  // When the driver cannot report its queue, only the backlog held here is counted.
  if (fd < 0 || ioctl(fd, TIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
  return send_buffer.size() + static_cast<size_t>(queued);
}

ssize_t Uart::ReadChunk() {
  if (fd < 0) return -1;
  if (scratch.size() != static_cast<size_t>(read_size)) scratch.resize(static_cast<size_t>(read_size));
  const ssize_t n = Descriptor::ReadAvailable(fd, scratch.data(), scratch.size());
  if (n < 0) close();
  return n;
}

std::string Uart::read() {
  const ssize_t n = ReadChunk();
  return n > 0 ? std::string(scratch.data(), static_cast<size_t>(n)) : std::string();
}

int Uart::write(std::string data) {
  if (!opened) return -1;
  if (!send_buffer.empty()) {
    // Behind a backlog: only in order, after it.
    if (send_buffer.size() + data.size() > send_limit) {
      if (const size_t held = refusals_log.Held()) {
        VLOG_WARNING("%s: %zu more writes refused (%zu bytes), the port still full", device.c_str(), held,
                     refused_bytes_held);
        refused_bytes_held = 0;
      }
      if (refusals_log.Take())
        VLOG_WARNING("%s: %d bytes refused, %d bytes still waiting for the port", device.c_str(),
                     static_cast<int>(data.size()), static_cast<int>(send_buffer.size()));
      else
        refused_bytes_held += data.size();
      return -1;
    }
    // Appended before flushing, so the new bytes leave after the older ones.
    send_buffer += data;
    Flush();
    return opened ? static_cast<int>(data.size()) : -1;
  }
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = Descriptor::WriteAvailable(fd, data.data() + done, data.size() - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  // Only the tail is kept: of 100 bytes with 60 taken, send_buffer gets the last 40 and the caller
  // still sees 100.
  if (done < data.size()) send_buffer.assign(data, done, std::string::npos);
  return static_cast<int>(data.size());
}

void Uart::Flush() {
  size_t done = 0;
  while (done < send_buffer.size()) {
    const ssize_t n = Descriptor::WriteAvailable(fd, send_buffer.data() + done, send_buffer.size() - done);
    if (n < 0) {
      VLOG_WARNING("%s: write error, %d bytes dropped", device.c_str(), static_cast<int>(send_buffer.size() - done));
      send_buffer.clear();
      return;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  // What was sent is cut off once, after the loop, so the remaining bytes are moved a single time
  // however many writes it took.
  send_buffer.erase(0, done);
}

void Uart::RecvEvent(std::string& buffer) { RecvEvent_Callback(buffer); }

void Uart::EPOLLIN_Event() {
  const ssize_t n = ReadChunk();
  if (n <= 0) return;
  // Bytes the handler left behind stay in front: with 3 left over and 10 new ones, it sees 13.
  recv_buffer.append(scratch.data(), static_cast<size_t>(n));
  RecvEvent(recv_buffer);
}

void Uart::EPOLLOUT_Event() {
  if (opened && !send_buffer.empty()) Flush();
}

speed_t Uart::BaudrateIntToTermiosBaud(int32_t rate) {
  for (const Speed& s : kSpeeds)
    if (s.rate == rate) return s.speed;
  return B0;
}

int Uart::set_interface_attribs(int fd, speed_t speed, int parity) {
  (void)parity;  // always off
  struct termios tty {};
  if (tcgetattr(fd, &tty) != 0) {
    printf("error %d from tcgetattr", errno);
    return -1;
  }
  cfsetospeed(&tty, speed);
  cfsetispeed(&tty, speed);
  // These flags would alter binary data: ICRNL turns 0x0D into 0x0A, ISTRIP drops the eighth bit,
  // and IXON swallows 0x11 and 0x13 as flow control.
  tty.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  tty.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tty.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tty.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  tty.c_cflag |= CS8;
  tty.c_cc[VMIN] = 0;
  // VTIME counts tenths of a second. With VMIN 0, a blocking read returns at the first byte, or
  // with nothing after 0.5 s.
  tty.c_cc[VTIME] = 5;
  if (tcsetattr(fd, TCSANOW, &tty) != 0) {
    printf("error %d from tcsetattr", errno);
    return -1;
  }
  return 0;
}

void Uart::set_blocking(int fd, int should_block) {
  struct termios tty {};
  if (tcgetattr(fd, &tty) != 0) {
    printf("error %d from tggetattr", errno);
    return;
  }
  // With VMIN 1 a read waits for its first byte without limit, and VTIME then times the gap
  // between bytes.
  tty.c_cc[VMIN] = should_block ? 1 : 0;
  tty.c_cc[VTIME] = 5;
  if (tcsetattr(fd, TCSANOW, &tty) != 0) printf("error %d setting term attributes", errno);
}

}  // namespace AsyncStream
}  // namespace Vandra
