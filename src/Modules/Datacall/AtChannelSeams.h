#pragma once
// Seams of the AT channel for tests and the fuzz target; the station never
// calls these.
//
// - AtSeams replaces the clocks, the pauses and the reader's thread start,
//   so a test can step a clock and see that only the monotonic one ends a
//   wait, wait "6 s" without waiting, or make the thread start fail. Set
//   them before at_open, from one thread.
// - The feed functions run the reader's own loop on the calling thread over
//   bytes the caller supplies, with a command made pending without writing
//   it: the line cutter and the classifier exactly as the reader runs them.

#include <pthread.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "AtChannel.h"

struct AtSeams {
  // Milliseconds on the clock that deadlines are measured on (default:
  // CLOCK_MONOTONIC). While it is replaced, a waiting sender re-reads it
  // every millisecond.
  std::function<std::int64_t()> monotonicMs;
  // The time printed in log lines (default: CLOCK_REALTIME).
  std::function<timespec()> wallClock;
  // The channel's and the queries' pauses (default: a real sleep).
  std::function<void(std::int64_t ms)> sleepMs;
  // Starts the detached reader thread (default: pthread_create); an error
  // number makes at_open fail.
  std::function<int(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)> startThread;
};

// Empty members mean the real ones. at_set_seams(AtSeams{}) restores all.
void at_set_seams(AtSeams seams);

// The channel's pause, through the seam (serial_open's retry uses it too).
void at_sleep_ms(std::int64_t ms);
// The channel's wall clock, through the seam.
timespec at_wall_clock();

// Bytes for the fed reader: > 0 a count, 0 end of file, < 0 a read error.
using AtByteSource = std::function<ssize_t(char* buffer, std::size_t size)>;

// Makes a command of `kind` pending (as a sender would, without writing it
// or waiting), with its prefix, message body and raw data.
void at_feed_begin(int kind, const char* prefix, const char* pdu, const void* raw, std::size_t rawLength);
// Runs the reader loop on this thread until `source` ends, with `handler`
// as the unsolicited handler.
void at_feed(const AtByteSource& source, AtUnsolHandler handler);
// Takes the pending reply back (with the lines in arrival order); the
// caller frees it. Null when none was pending.
AtReply* at_feed_end();
