/*
 * Computes MD5 digests of data that arrives in pieces, and of whole files. A context goes through
 * MD5Init, any number of MD5Update calls and one MD5Final; it holds the running state, the bit
 * count and the bytes that don't yet fill a block. MD5Transform mixes each full 64-byte block into
 * the state, and Compute_file_md5 drives the whole sequence from a file descriptor.
 */
#include "md5.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const unsigned char PADDING[64] = {0x80};

// floor(|sin(i + 1)| * 2^32), the additive constants of the 64 steps.
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left rotations of each round's four steps.
const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void MD5Init(MD5Context* context) {
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  std::memset(context->buffer, 0, sizeof context->buffer);
}

void MD5Update(MD5Context* context, const unsigned char* input, unsigned length) {
  // Bytes already waiting in the buffer: the bit count divided by 8, modulo 64.
  unsigned index = (context->count[0] >> 3) & 0x3F;
  const uint32_t bits = static_cast<uint32_t>(length) << 3;
  context->count[0] += bits;
  // A sum smaller than what was added means the low word wrapped, so one is carried. The shift by
  // 3 also dropped the top three bits of length; the next line adds them to the high word.
  if (context->count[0] < bits) context->count[1]++;
  context->count[1] += static_cast<uint32_t>(length) >> 29;

  const unsigned partLength = 64 - index;
  unsigned i = 0;
  if (length >= partLength) {
    std::memcpy(&context->buffer[index], input, partLength);
    MD5Transform(context->state, context->buffer);
    // Once the buffer is topped up and compressed, further whole blocks are taken straight from
    // the input. What remains, at most 63 bytes, is kept in the buffer for the next call.
    for (i = partLength; i + 63 < length; i += 64) MD5Transform(context->state, &input[i]);
    index = 0;
  }
  if (length > i) std::memcpy(&context->buffer[index], &input[i], length - i);
}

void MD5Final(MD5Context* context, unsigned char digest[16]) {
  unsigned char bits[8];
  // The bit count has to be saved before the padding goes in, because MD5Update counts the padding
  // too.
  MD5Encode(bits, context->count, 8);
  const unsigned index = (context->count[0] >> 3) & 0x3F;
  // Padding ends 8 bytes short of a block, leaving room for the bit count. With 3 bytes waiting it
  // is 53 (3 + 53 + 8 = 64); with 56 waiting the count no longer fits, so it is 64 and a second
  // block is filled (56 + 64 + 8 = 128).
  const unsigned padLength = index < 56 ? 56 - index : 120 - index;
  MD5Update(context, PADDING, padLength);
  MD5Update(context, bits, 8);
  MD5Encode(digest, context->state, 16);
  std::memset(context, 0, sizeof *context);  // nothing of the message stays behind
}

void MD5Encode(unsigned char* output, const uint32_t* input, unsigned length) {
  for (unsigned i = 0, j = 0; j + 3 < length; ++i, j += 4) {
    output[j] = static_cast<unsigned char>(input[i] & 0xff);
    output[j + 1] = static_cast<unsigned char>((input[i] >> 8) & 0xff);
    output[j + 2] = static_cast<unsigned char>((input[i] >> 16) & 0xff);
    output[j + 3] = static_cast<unsigned char>((input[i] >> 24) & 0xff);
  }
}

void MD5Decode(uint32_t* output, const unsigned char* input, unsigned length) {
  for (unsigned i = 0, j = 0; j + 3 < length; ++i, j += 4) {
    output[i] = static_cast<uint32_t>(input[j]) | (static_cast<uint32_t>(input[j + 1]) << 8) |
                (static_cast<uint32_t>(input[j + 2]) << 16) | (static_cast<uint32_t>(input[j + 3]) << 24);
  }
}

void MD5Transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
  MD5Decode(x, block, 64);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int step = 0; step < 64; ++step) {
    const int round = step / 16;
    uint32_t f;
    int word;
    switch (round) {
      case 0: f = (b & c) | (~b & d); word = step; break;                 // F
      case 1: f = (b & d) | (c & ~d); word = (5 * step + 1) % 16; break;  // G
      case 2: f = b ^ c ^ d; word = (3 * step + 5) % 16; break;           // H
      default: f = c ^ (b | ~d); word = (7 * step) % 16; break;          // I
    }
    // Each round visits all 16 words once in its own order; in round 1, steps 16, 17 and 18 take
    // words 1, 6 and 11.
    const uint32_t rotated = RotateLeft(a + f + x[word] + kSine[step], kShift[round][step % 4]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

int Compute_file_md5(const char* path, char* out) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    perror("open");
    return -1;
  }
  MD5Context context;
  MD5Init(&context);
  unsigned char block[1024];
  for (;;) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0) {
      if (errno == EINTR) continue;
      perror("read");
      close(fd);
      return -1;
    }
    // A file whose size is a multiple of 1,024 ends with a read of 0 bytes, which leaves the
    // context unchanged.
    MD5Update(&context, block, static_cast<unsigned>(got));
    if (got < static_cast<ssize_t>(sizeof block)) break;
  }
  close(fd);
  unsigned char digest[16];
  MD5Final(&context, digest);
  // Each call writes two digits and a NUL that the next one overwrites; the last NUL lands at
  // out[32].
  for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
  return 0;
}
