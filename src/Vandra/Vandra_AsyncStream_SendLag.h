#pragma once
// How long the oldest byte waiting for a reader has waited. Its owner notes
// the bytes it hands to a connection and when (Handed); a byte is taken
// once the reader's TCP has acknowledged it, and waits while it sits in the
// owner's own queue or in the socket's send queue, sent or not (Unacked).
// A reader that takes nothing, once its own socket buffer is full, shows
// its oldest byte ageing; one that reads, however seldom, shows it young
// again after each read; one that takes less than it is sent falls
// further behind for as long as it reads so. The kernel can't tell what
// the reader's own buffer holds unread: that part counts as taken.
//
// The owner (one connection) keeps it by value. Event-loop thread only;
// the times are seconds on whatever clock the owner uses for both calls.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vandra {
namespace AsyncStream {

class SendLag {
 public:
  // `bytes` handed over at `at`. Calls within kStep of each other share a
  // mark (the earlier time), so a reader that never reads costs a mark a
  // step, whatever the number of writes.
  void Handed(std::size_t bytes, double at);
  // Seconds the oldest of the `waiting` bytes not taken yet (the owner's
  // queue plus Unacked) has waited at `now`; 0 when none waits.
  double OldestWait(std::size_t waiting, double now);
  // Whether bytes handed over may still wait (the last OldestWait did not
  // find them all taken).
  bool Pending() const { return head < marks.size(); }
  // Bytes of the socket's send queue the peer has not acknowledged, sent
  // or not (SIOCOUTQ); 0 when the socket can't tell.
  static std::size_t Unacked(int fd);

  static constexpr double kStep = 1.0;

 private:
  struct Mark {
    uint64_t end;  // bytes handed up to here ...
    double at;     // ... the first of them at this time
  };
  std::vector<Mark> marks;  // oldest first, from marks[head]
  std::size_t head = 0;
  uint64_t handed = 0;
};

}  // namespace AsyncStream
}  // namespace Vandra
