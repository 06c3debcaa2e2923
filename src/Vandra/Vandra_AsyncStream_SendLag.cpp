// SendLag: the age of the oldest byte a reader has not taken.
#include "Vandra_AsyncStream_SendLag.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace Vandra {
namespace AsyncStream {

void SendLag::Handed(std::size_t bytes, double at) {
  if (bytes == 0) return;
  handed += bytes;
  // The mark keeps its first time, so bytes merged into it can count as up to kStep older than
  // they are.
  if (head < marks.size() && at - marks.back().at < kStep) {
    marks.back().end = handed;
    return;
  }
  marks.push_back({handed, at});
}

double SendLag::OldestWait(std::size_t waiting, double now) {
  if (waiting == 0) {
    marks.clear();
    head = 0;
    return 0;
  }
  // With 1000 bytes handed and 300 waiting, 700 are taken, and marks ending at 700 or below are
  // passed. The clamp keeps the unsigned difference from wrapping.
  const uint64_t taken = waiting >= handed ? 0 : handed - waiting;
  while (head < marks.size() && marks[head].end <= taken) ++head;
  if (head == marks.size()) {
    marks.clear();
    head = 0;
    return 0;
  }
  // Erasing only once over half the marks are passed keeps the shifting cheap per mark.
  if (head > marks.size() / 2) {
    marks.erase(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(head));
    head = 0;
  }
  return now - marks[head].at;
}

std::size_t SendLag::Unacked(int fd) {
  int bytes = 0;
  if (fd <= 0 || ioctl(fd, SIOCOUTQ, &bytes) != 0 || bytes < 0) return 0;
  return static_cast<std::size_t>(bytes);
}

}  // namespace AsyncStream
}  // namespace Vandra
