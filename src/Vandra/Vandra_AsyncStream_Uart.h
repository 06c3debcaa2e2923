#pragma once
// The event-loop stream over a serial device: the OEM board's link
// ("/dev/ttyS3" at 921600 baud) and the RS485 line check ("/dev/ttyS1").
//
// Contract:
// - The owner (the GNSS board link, the start-up line check) owns the port
//   and its descriptor; it closes the port before destroying it (the
//   destructor closes one left open). Loop thread only; no lock.
// - open() sets the device raw (8 bits, no parity) at the stored speed and
//   registers it edge-triggered. A speed that is not a standard termios
//   speed is refused: the port stays closed, it never opens at another one.
//   So is a path that is no character device (a regular file that something
//   wrote on a device's name while the device was away, a named pipe):
//   open_refused then says what it is, for the owner to log.
// - Input: each readable event appends what arrived to recv_buffer and calls
//   RecvEvent with it; the handler removes what it consumed. End of data or
//   an error closes the port (it does not reopen by itself: its owner may,
//   and an owner retrying a device that went away turns off log_opens and
//   counts its attempts instead).
// - Output: write() hands the whole string to the port. What the device
//   does not take at once (a full output buffer) is kept in send_buffer, in
//   order, and written when the port is writable again, so a board command
//   or a correction frame is never cut. The backlog is bounded by
//   send_limit; a write that would grow it further is refused whole. A
//   peer that feeds the port faster than it drains (corrections from a
//   caster) makes one refusal after another: the first of each minute is
//   logged, the rest counted in one line.

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Vandra_AsyncStream_IO.h"
#include "Vandra_LogBudget.h"

namespace Vandra {
namespace AsyncStream {

class Uart : public virtual IO {
 public:
  Uart();
  explicit Uart(std::string device);  // opens at once
  ~Uart();
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  std::string recv_buffer;
  // Default: logs "RecvEvent %d Bytes\r\n" at level 200 and empties the buffer.
  std::function<void(std::string&)> RecvEvent_Callback;
  std::string device;
  int32_t baudrate = 115200;
  bool opened = false;
  // Whether open() logs its line (and prints the attribute errors of a
  // device that is not there).
  bool log_opens = true;
  // Why the last open() left the port closed though the path opened: what
  // the path is instead of a character device ("a regular file"); empty
  // when it was one, or when the path could not be opened at all.
  std::string open_refused;
  // Bytes accepted by write() that the device has not taken yet.
  std::string send_buffer;
  size_t send_limit = 1024 * 1024;
  // The log of refused writes, and what the lines not logged refused.
  LogBudget refusals_log{1, 60};
  size_t refused_bytes_held = 0;

  // A rate of 0 keeps the current one. Same path and rate: nothing happens.
  // Otherwise both are stored and an open port is reopened with them.
  void Set(std::string path, int32_t rate);

  // Opening an open port changes nothing.
  void open() override;
  void close() override;
  bool isOpened() override;
  // Bytes written that the device has not sent yet: the backlog here and
  // what its driver still holds (a real serial port reports it; a
  // pseudo-terminal reports none).
  size_t Unsent() const;
  // One read of at most read_size bytes; "" when nothing is there. End of
  // data or an error closes the port.
  std::string read() override;
  // Returns data.size() when the data was written or queued behind what the
  // device could not take yet, -1 when the port is closed or broken or the
  // backlog would pass send_limit.
  int write(std::string data) override;
  virtual void RecvEvent(std::string& buffer);
  void EPOLLIN_Event() override;
  // Writes the backlog on.
  void EPOLLOUT_Event() override;

  // The termios speed of a rate in bits per second, B0 for a rate that is
  // not a standard speed.
  static speed_t BaudrateIntToTermiosBaud(int32_t rate);
  // Raw 8-bit, no parity, VMIN 0, VTIME 5, at `speed`. `parity` is unused.
  // 0, or -1 after printing the failing call.
  static int set_interface_attribs(int fd, speed_t speed, int parity);
  static void set_blocking(int fd, int should_block);

 private:
  // One read into the scratch buffer: bytes read, 0 for nothing now, -1
  // when the port was closed.
  ssize_t ReadChunk();
  // Writes from the backlog until it is empty or the device is full.
  void Flush();

  std::vector<char> scratch;
};

}  // namespace AsyncStream
}  // namespace Vandra
