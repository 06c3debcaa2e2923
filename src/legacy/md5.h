#pragma once
// MD5 of the older code base: the digest of a buffer (RFC 1321, in the
// shape of its reference code) and of a whole file as lower-case hex text,
// which the file push compares with what a server holds. The caller owns
// the context and every buffer; no state is shared, so any thread may call.

#include <cstdint>

struct MD5Context {
  uint32_t count[2];  // message length in bits modulo 2^64, low word first
  uint32_t state[4];  // A, B, C, D
  unsigned char buffer[64];  // the tail not yet compressed
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const unsigned char* input, unsigned length);
// Pads, appends the bit count and writes the 16 digest bytes.
void MD5Final(MD5Context* context, unsigned char digest[16]);
// Words to bytes and back, least significant byte first; length in bytes
// (a multiple of 4).
void MD5Encode(unsigned char* output, const uint32_t* input, unsigned length);
void MD5Decode(uint32_t* output, const unsigned char* input, unsigned length);
// The compression function over one 64-byte block.
void MD5Transform(uint32_t state[4], const unsigned char block[64]);

// Writes the file's digest as 32 lower-case hex characters and a NUL into
// `out` (33 bytes at least); 0, or -1 when the file can't be opened or
// read ("open"/"read" with the system's error text on stderr; `out` is then
// left as it was).
int Compute_file_md5(const char* path, char* out);
