#pragma once
// Blocking streams for worker threads: each call does its work and returns
// the result, instead of running on the event loop.
//
// - IO: the stream base (name, descriptor, open/close/read/write).
// - Network, Client: the layers of the family, without fields of their own.
// - TCPClient: one outgoing TCP connection. open() resolves and connects
//   without a time-out of its own; write() sends every byte within 10 s;
//   read() returns what one receive brings within 10 s (at most 4095 bytes).
//   Neither waits past the client's `deadline`, when one is set; the 10 s
//   is the client's `callTimeout`.
//
// Contract: an instance belongs to the one thread that uses it (never the
// event-loop thread); separate instances share nothing. The owner closes the
// connection before the object goes: the destructor does not. Nothing
// closes a connection by itself, not even a peer that hung up. Every line
// is logged at level 300 under the stream's name.

#include <chrono>
#include <cstdint>
#include <string>

#include "Vandra_Module.h"

namespace Vandra {
namespace SyncStream {

class IO : public WithName {
 public:
  explicit IO(std::string name = "");

  std::int32_t fd = -1;
  std::uint32_t read_size = 65536;  // the family's read chunk; the TCP client reads 4095

  virtual void open() = 0;
  virtual void close() = 0;
  virtual bool isOpened();
  virtual std::string read() = 0;
  virtual int write(std::string data) = 0;

  // close() then open(), when open; nothing when closed.
  void reopen();
};

class Network : public virtual IO {};

class Client : public virtual Network {};

class TCPClient : public virtual Client {
 public:
  // Stores the address and reconnects when it changed (an open connection
  // is closed and made again); nothing when it is the stored one.
  void Set(std::string host_, int port_);

  void open() override;
  void close() override;
  bool isOpened() override;
  // One receive of at most 4095 bytes within 10 s: "" on time-out, error,
  // or when the peer closed (the client then stays marked connected).
  std::string read() override;
  // The whole length, or -1 when not every byte went out within 10 s.
  int write(std::string data) override;

  std::string host;
  std::int32_t port = 0;
  bool opened = false;
  // On the monotonic clock: read() and write() never wait past it, however
  // little of their 10 s is left (the FTP client bounds a whole reply and a
  // whole transfer so). None by default.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // The most one read() or write() waits: 10 s on the station; tests give
  // a silent peer less so they need not sit out the full wait.
  std::chrono::milliseconds callTimeout{10000};
};

}  // namespace SyncStream
}  // namespace Vandra
