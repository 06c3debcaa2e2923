#pragma once
// One read or write of a non-blocking descriptor, as the event-loop streams
// over devices (serial port, pseudo-terminal) need it: an interrupted call is
// repeated, and "nothing now" (EAGAIN) is told apart from the end of the
// descriptor, so that a spurious wake-up or a full device never closes a
// stream. Stateless; callable from any thread on a descriptor it owns.

#include <sys/types.h>

#include <cstddef>

namespace Vandra {
namespace AsyncStream {
namespace Descriptor {

// Bytes read (> 0); 0 when nothing can be read now; -1 when the descriptor
// ended (end of data, hang-up or an error other than EAGAIN and EINTR).
ssize_t ReadAvailable(int fd, char* buffer, size_t length);

// Bytes written (>= 0; 0 when the device takes nothing now); -1 on an error
// other than EAGAIN and EINTR (errno tells which).
ssize_t WriteAvailable(int fd, const char* data, size_t length);

}  // namespace Descriptor
}  // namespace AsyncStream
}  // namespace Vandra
