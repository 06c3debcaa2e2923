#include "rinex_textbuf.h"

#include <cstring>

void StorageEphemeris2FileBuffer(RinexTextBuf* buf, const char* text, uint32_t len) {
  // A length already at or past the end (a record never initialised) takes
  // nothing more, rather than writing beyond the text.
  const uint32_t used = buf->dwLength < kRinexTextBufMax ? buf->dwLength : kRinexTextBufMax;
  const uint32_t room = kRinexTextBufMax - used;
  const uint32_t take = len < room ? len : room;
  if (take > 0 && text != nullptr) {
    std::memcpy(buf->szText + used, text, take);
    buf->dwLength = used + take;
  } else {
    buf->dwLength = used;
  }
  buf->bWritePending = 1;
}

void ClearRinexTextBuf(RinexTextBuf* buf) {
  std::memset(buf->szText, 0, sizeof buf->szText);
  buf->dwLength = 0;
  buf->bWritePending = 0;
}
