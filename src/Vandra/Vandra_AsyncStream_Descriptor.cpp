/*
 * Wraps read and write so that stream code gets one result with three meanings: progress, nothing
 * now, or finished.
 */
#include "Vandra_AsyncStream_Descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace Vandra {
namespace AsyncStream {
namespace Descriptor {

namespace {
bool NothingNow(int err) { return err == EAGAIN || err == EWOULDBLOCK; }
}  // namespace

ssize_t ReadAvailable(int fd, char* buffer, size_t length) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, length);
    if (n > 0) return n;
    // Mapped to -1 because 0 means "nothing now" here; length must therefore be above 0.
    if (n == 0) return -1;
    if (errno == EINTR) continue;
    return NothingNow(errno) ? 0 : -1;
  }
}

ssize_t WriteAvailable(int fd, const char* data, size_t length) {
  for (;;) {
    const ssize_t n = ::write(fd, data, length);
    // May be less than length; the caller keeps the rest.
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return NothingNow(errno) ? 0 : -1;
  }
}

}  // namespace Descriptor
}  // namespace AsyncStream
}  // namespace Vandra
