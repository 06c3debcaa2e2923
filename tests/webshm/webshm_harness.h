#pragma once
// What the webshm tests share: webshm.so loaded from the build tree, the
// stand-in station process, views of the three segments and their
// semaphores, and child processes that play further web-side processes.
// Tests run in the sandbox's private IPC namespace, so the fixed keys never
// meet the host's.

#include "webshm.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace webshm_test {

// webshm.so, opened once per process from the build tree.
void* Symbol(const char* name);

template <typename T>
T Function(const char* name) {
  return reinterpret_cast<T>(Symbol(name));
}

template <typename T>
T& Global(const char* name) {
  return *static_cast<T*>(Symbol(name));
}

// WEBSHM(WebReadConfig) is the library's WebReadConfig with its declared type.
#define WEBSHM(name) (::webshm_test::Function<decltype(&::name)>(#name))

// The stand-in station (a separate program built on the station's own
// segment code): created pairs, every semaphore at 1.
class StationStandin {
 public:
  StationStandin();  // waits until the pairs exist
  ~StationStandin();
  StationStandin(const StationStandin&) = delete;
  StationStandin& operator=(const StationStandin&) = delete;

  // Stores bytes into a field named as the layout header names it
  // ("c.StationMode", "m.EthLinkState"), as the station writes.
  void Set(const std::string& field, const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> Get(const std::string& field);

 private:
  std::string Command(const std::string& line);
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};

enum class Seg { Config, Monitor, Nmea };

// The three segments as this process sees them after attaching.
void AttachAll();
uint8_t* Bytes(Seg seg);
std::size_t SizeOf(Seg seg);
int SemId(Seg seg);
const char* NameOf(Seg seg);

// The three segments side by side, for "nothing else changed" checks.
struct Snapshot {
  std::vector<uint8_t> bytes[3];
};
Snapshot Take();
// Offsets that differ, as "monitor+37".
std::vector<std::string> Changes(const Snapshot& before, const Snapshot& after);

// Fills every segment with bytes that differ from their neighbours and from
// run to run of the same seed, none of them zero.
void Scribble(uint32_t seed);

// Semaphore 0 of a set.
int SemValue(int semid);
int SemWaiters(int semid);
pid_t SemLastPid(int semid);
// Makes another process the last one to have operated on every set, so
// that a following call shows which sets it took.
void ForgetSemaphoreUsers();

// A child process that runs body and ends with its result as exit status.
pid_t Spawn(const std::function<int()>& body);
// Exit status of a child (-1 when it did not exit normally).
int WaitExit(pid_t pid);
// True when the child is still running.
bool Running(pid_t pid);

// Polls until done() or the deadline; true when done() held.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(20));

std::string Hex(const std::vector<uint8_t>& bytes);

}  // namespace webshm_test
