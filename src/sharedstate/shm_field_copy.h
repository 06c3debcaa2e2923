#pragma once
// The copy steps every station-side accessor is made of: a field or block
// moved between a shared record and the caller, bracketed by the segment's
// semaphore_p / semaphore_v. Private to the accessor files; callers use
// shm_accessors.h.

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "sharememory.h"
#include "shm.h"
#include "shm_semaphore.h"

namespace shm_field {

// Holds one segment's bracket for the lifetime of a copy.
class SegmentLock {
 public:
  explicit SegmentLock(int semid) : semid_(semid) { semaphore_p(semid_); }
  ~SegmentLock() { semaphore_v(semid_); }
  SegmentLock(const SegmentLock&) = delete;
  SegmentLock& operator=(const SegmentLock&) = delete;

 private:
  int semid_;
};

inline CorsConfigPara& Config() { return *shared_config; }
inline CorsMonitorPara& Monitor() { return *shared_monitor; }
inline NmeaInfo& Nmea() { return *shared_nmea; }

template <class T>
T Get(int semid, const T& field) {
  SegmentLock lock(semid);
  return field;
}

template <class T, class V>
int Put(int semid, T& field, V value) {
  SegmentLock lock(semid);
  field = static_cast<T>(value);
  return 0;
}

template <class T>
int GetBlock(int semid, const T& field, void* dst) {
  SegmentLock lock(semid);
  std::memcpy(dst, &field, sizeof field);
  return 0;
}

template <class T>
int PutBlock(int semid, T& field, const void* src) {
  SegmentLock lock(semid);
  std::memcpy(&field, src, sizeof field);
  return 0;
}

// Fills the caller's N bytes with the stored text, cut to N - 1 characters,
// then zeros: the copy always ends in a zero byte even when another writer
// left the field without one.
template <std::size_t N>
int GetText(int semid, const char (&field)[N], char* dst) {
  SegmentLock lock(semid);
  std::size_t len = ShmTextLength(field);
  if (len > N - 1) len = N - 1;
  std::memcpy(dst, field, len);
  std::memset(dst + len, 0, N - len);
  return 0;
}

template <std::size_t N>
int PutText(int semid, char (&field)[N], const char* src) {
  SegmentLock lock(semid);
  ShmSetText(field, src);
  return 0;
}

// A text field whose every byte may hold a character (the station id): the
// text up to N characters, then zeros; no zero byte is kept when it is N
// characters long.
template <std::size_t N>
int PutFullText(int semid, char (&field)[N], const char* src) {
  SegmentLock lock(semid);
  const std::size_t len = src != nullptr ? strnlen(src, N) : 0;
  if (len > 0) std::memcpy(field, src, len);
  std::memset(field + len, 0, N - len);
  return 0;
}

inline bool InRange(long long index, long long first, long long last) { return index >= first && index <= last; }

// A float of the record as a whole number of unsigned int: negative, NaN and
// values beyond the type's range would make the plain conversion undefined.
inline unsigned int WholeUnsigned(double value) {
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<unsigned int>::max())) return std::numeric_limits<unsigned int>::max();
  return static_cast<unsigned int>(value);
}

}  // namespace shm_field
