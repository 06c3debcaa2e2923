#pragma once
// Internal helpers of webshm: taking and releasing a segment's semaphore and
// the locked copies every accessor is made of. Nothing here is exported.
//
// Rule for a semaphore that cannot be taken: a wait that a signal interrupts
// is resumed; any other failure is reported ("P operation") and the access is
// given up without a release, so that no access runs unlocked and no
// semaphore ever rises above 1. The accessor then answers LockFailed.

#include "webshm.h"

#include <cstdint>
#include <cstring>

namespace webshm {

constexpr int LockFailed = -1;

// Takes semaphore 0 of the set; false when it cannot be had (reported).
bool Lock(int semid);

// Releases it: 0, or -1 after reporting "V operation".
int Unlock(int semid);

// Runs access() while holding the semaphore: 0, or LockFailed.
template <typename Access>
int Guarded(int semid, Access&& access) {
  if (!Lock(semid)) return LockFailed;
  access();
  Unlock(semid);
  return 0;
}

// Copies the whole field into dst.
template <typename Field>
int CopyOut(int semid, const Field& field, void* dst) {
  return Guarded(semid, [&] { std::memcpy(dst, &field, sizeof field); });
}

// Copies the field's width from src over the field.
template <typename Field>
int CopyIn(int semid, Field& field, const void* src) {
  return Guarded(semid, [&] { std::memcpy(&field, src, sizeof field); });
}

// A byte field as 0..255.
inline int ReadByte(int semid, const uint8_t& field) {
  int value = 0;
  const int result = Guarded(semid, [&] { value = field; });
  return result == 0 ? value : result;
}

// Stores the low 8 bits of value.
inline int WriteByte(int semid, uint8_t& field, int value) {
  return Guarded(semid, [&] { field = static_cast<uint8_t>(value & 0xFF); });
}

inline int ReadInt(int semid, const int32_t& field) {
  int32_t value = 0;
  const int result = Guarded(semid, [&] { value = field; });
  return result == 0 ? value : result;
}

inline int WriteInt(int semid, int32_t& field, int value) {
  return Guarded(semid, [&] { field = value; });
}

inline float ReadFloat(int semid, const float& field) {
  float value = 0.0f;
  const int result = Guarded(semid, [&] { value = field; });
  return result == 0 ? value : static_cast<float>(result);
}

inline int WriteFloat(int semid, float& field, float value) {
  return Guarded(semid, [&] { field = value; });
}

// Index rules of the indexed accessors: some callers pass the index as an
// unsigned 32-bit number, some only look at its low 8 bits.
inline bool InRange(unsigned index, unsigned first, unsigned last) { return index >= first && index <= last; }
inline unsigned AsUnsigned(int n) { return static_cast<unsigned>(n); }
inline unsigned LowByte(int n) { return static_cast<unsigned>(n) & 0xFFu; }

}  // namespace webshm
