/*
 * Blocking TCP stream: open connects and keeps the descriptor, read and write each make one
 * time-limited call on it, and close gives it up. Failures are logged and show as a stream that
 * stays closed, an empty text or -1, so callers check isOpened after open. A deadline set by the
 * caller spans a series of reads and writes, while callTimeout limits each one.
 */
#include "Vandra_SyncStream_Network.h"

#include <climits>
#include <cstring>

#include "Vandra_Logger.h"
#include "Vandra_Utilities_Network.h"

namespace Vandra {
namespace SyncStream {

namespace {
constexpr int kReadMax = 4095;

// What is left of the call's time-out, cut at the deadline; 0 or less
// once the deadline passed.
std::int64_t WaitMs(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds callTimeout) {
  using namespace std::chrono;
  const std::int64_t limit = callTimeout.count();
  if (deadline == steady_clock::time_point::max()) return limit;
  const steady_clock::time_point now = steady_clock::now();
  if (deadline <= now) return 0;
  // The cast drops fractions, so 1 is added: 0.4 ms left gives 1 rather than 0, which read and
  // write treat as expired.
  const std::int64_t left = duration_cast<milliseconds>(deadline - now).count() + 1;
  return left < limit ? left : limit;
}
}  // namespace

IO::IO(std::string name) : WithName(std::move(name)) {}

bool IO::isOpened() { return false; }

// Closing comes first because open refuses a stream that is already connected.
void IO::reopen() {
  if (!isOpened()) return;
  close();
  open();
}

void TCPClient::Set(std::string host_, int port_) {
  // An unchanged target keeps the live connection; a new one is stored before reopen, since open
  // reads it.
  if (host_ == host && port_ == port) return;
  host = std::move(host_);
  port = port_;
  reopen();
}

void TCPClient::open() {
  if (opened) {
    VLOG_300(name, "已经连接，无法重复打开！");
    return;
  }
  int s = -1;
  if (Utilities_Network::Connect(&s, host, port) != 1) {
    VLOG_200(name, "连接失败 tcp://%s:%d ", Utilities_String::EscapeControlBytes(host).c_str(),
             static_cast<int>(port));
    return;
  }
  fd = s;
  opened = true;
  VLOG_200(name, "连接成功 tcp://%s:%d", Utilities_String::EscapeControlBytes(host).c_str(),
           static_cast<int>(port));
}

void TCPClient::close() {
  if (!opened) {
    VLOG_300(name, "尚未建立连接！");
    return;
  }
  int s = fd;
  Utilities_Network::Disconnect(&s);
  fd = -1;
  opened = false;
  VLOG_200(name, "已关闭连接。");
}

bool TCPClient::isOpened() { return opened; }

std::string TCPClient::read() {
  if (!opened) {
    VLOG_300(name, "未连接！");
    return std::string();
  }
  char buffer[kReadMax + 1];
  std::memset(buffer, 0, sizeof buffer);
  int s = fd;
  const std::int64_t wait = WaitMs(deadline, callTimeout);
  // Once the deadline has passed, the socket is not touched. Failure and zero bytes both return
  // empty text, and the stream stays open.
  const int n = wait > 0 ? Utilities_Network::Recv_Timeout_ms(&s, buffer, kReadMax, wait) : -1;
  if (n < 0) {
    VLOG_300(name, "接收数据失败或超时！");
    return std::string();
  }
  return std::string(buffer, static_cast<std::size_t>(n));
}

int TCPClient::write(std::string data) {
  if (!opened) {
    VLOG_300(name, "未连接！");
    return -1;
  }
  // The length is passed as an int, which a larger size would not fit.
  if (data.size() > static_cast<std::size_t>(INT_MAX)) {
    VLOG_300(name, "发送数据失败或超时！");
    return -1;
  }
  int s = fd;
  const std::int64_t wait = WaitMs(deadline, callTimeout);
  const int n =
      wait > 0 ? Utilities_Network::Send_Timeout_ms(&s, data.data(), static_cast<int>(data.size()), wait) : -1;
  if (n < 0) {
    VLOG_300(name, "发送数据失败或超时！");
    return -1;
  }
  return n;
}

}  // namespace SyncStream
}  // namespace Vandra
