#pragma once
// The fixed text buffer of one RINEX file of a recording user of the older
// recorder. The RINEX writers append every formatted line to it; the
// recorder's flush writes `dwLength` bytes to the file and clears
// `bWritePending`. A buffer lives inside its user's record (static storage,
// never on a stack) and is used, without a lock, by the one thread that
// routes that user's logs.
//
// Text that does not fit is cut: the buffer holds at most 204,799 bytes
// (its last byte is reserved) and nothing reports the loss.

#include <cstdint>

constexpr uint32_t kRinexTextBufSize = 204800;
constexpr uint32_t kRinexTextBufMax = kRinexTextBufSize - 1;

struct RinexTextBuf {
  char szText[kRinexTextBufSize];  // not NUL-terminated
  uint32_t dwLength;               // bytes of szText in use, at most kRinexTextBufMax
  uint8_t bWritePending;           // set by every append, cleared by the flush
};

// Appends `len` bytes of `text` (as many as still fit) and sets
// bWritePending, also when nothing fitted.
void StorageEphemeris2FileBuffer(RinexTextBuf* buf, const char* text, uint32_t len);

// The observation and meteorological writers' names for the same append.
inline void StorageObsEpoch2FileBuffer(RinexTextBuf* buf, const char* text, uint32_t len) {
  StorageEphemeris2FileBuffer(buf, text, len);
}
inline void StorageMeteoData2FileBuffer(RinexTextBuf* buf, const char* text, uint32_t len) {
  StorageEphemeris2FileBuffer(buf, text, len);
}

// Empties the buffer: no text, nothing pending.
void ClearRinexTextBuf(RinexTextBuf* buf);
