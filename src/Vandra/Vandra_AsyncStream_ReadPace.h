#pragma once
// The pace at which a client reads its peer: a token bucket refilled at
// `rate` bytes a second up to `burst`. While it holds less than a read's
// worth the socket is left unread, so that TCP holds the peer back, and a
// one-shot timer calls Resume_Callback once it holds enough again: a peer
// that sends without end costs a few reads a second instead of the loop.
//
// The client that owns it asks Admit in its EPOLLIN_Event before reading,
// tells Taken what the read brought and calls Stop when its connection
// ends. Event-loop thread only; Resume_Callback may read the client but
// must not destroy it.

#include <cstddef>
#include <functional>
#include <string>

#include "Vandra_AsyncStream_Network.h"
#include "Vandra_AsyncStream_Timer.h"

namespace Vandra {
namespace AsyncStream {

// The pace of a peer's stream of corrections: what the board's link
// carries (921,600 baud), at most 16 KiB at once after a pause.
constexpr double kStreamReadRate = 92160;
constexpr std::size_t kStreamReadBurst = 16 * 1024;

class ReadPace {
 public:
  ReadPace(std::string name, double rate, std::size_t burst);
  ReadPace(const ReadPace&) = delete;
  ReadPace& operator=(const ReadPace&) = delete;

  double rate;        // bytes a second
  std::size_t burst;  // bytes read at once after a quiet spell
  // The bucket holds a read's worth again; the owner reads on (Again).
  std::function<void()> Resume_Callback;
  // Monotonic seconds of the bucket; empty: the steady clock. Tests set
  // their own.
  std::function<double()> clock;

  // Before a read of `client`: false while `paced` and the bucket holds
  // less than a read's worth (the resume timer is then armed and nothing
  // may be read); else true, with the client's read_event_max set to at
  // most `most` bytes, and to what the bucket holds while `paced`.
  bool Admit(Client& client, bool paced, std::size_t most);
  // Bytes that may be read now; 0 while the bucket holds less than a
  // read's worth (4 KiB, or burst when smaller).
  std::size_t Allowance();
  // Takes `n` read bytes from the bucket.
  void Taken(std::size_t n);
  // Arms the resume timer for when the bucket holds a read's worth again.
  void ResumeLater();
  // No resume pending (the connection ended).
  void Stop();

  V2::AsyncStream::Timer resume;

 private:
  double Now() const;

  double bucket_ = 0;      // bytes that may be read
  double bucket_at_ = -1;  // when it was last refilled
};

}  // namespace AsyncStream
}  // namespace Vandra
