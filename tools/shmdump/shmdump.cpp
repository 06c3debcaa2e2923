// shmdump: prints the named fields of one shared record, for tests and
// debugging. It attaches the live segment read-only (it never creates one and
// takes no lock, as the station does not) and copies the record out before
// printing, or reads the record's bytes from a file. With --set it writes
// named fields into the live segment the way the web side does: under the
// segment's semaphore (taken with SEM_UNDO), each field's own bytes only.
//
//   shmdump [--file PATH] config|monitor|nmea [FIELD-PREFIX...]
//   shmdump --set config|monitor|nmea PATH=VALUE...
//
// Exit status: 0 printed or written, 1 the segment or file could not be
// read or written, 2 usage or a field that can't take its value (nothing is
// then written).

#include "shm.h"
#include "shmdump_catalogue.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Record {
  const char* name;
  int key;
  int semaphoreKey;
  const ShmBlockTable& (*table)();
};

const Record kRecords[] = {
    {"config", ConfigShareMemory_Key, ConfigSemaphore_Key, ShmConfigRecord},
    {"monitor", MonitorShareMemory_Key, MonitorSemaphore_Key, ShmMonitorRecord},
    {"nmea", NmeaInfoShareMemory_Key, NmeaInfoSemaphore_Key, ShmNmeaRecord},
};

int Usage() {
  std::fputs(
      "usage: shmdump [--file PATH] config|monitor|nmea [FIELD-PREFIX...]\n"
      "       shmdump --set config|monitor|nmea PATH=VALUE...\n",
      stderr);
  return 2;
}

// The attached segment, checked to hold its record; null after a message.
void* Attach(const Record& record, std::size_t size, bool writable) {
  const int id = shmget(record.key, 0, 0);
  if (id == -1) {
    std::fprintf(stderr, "shmdump: no %s segment (key %d): %s\n", record.name, record.key, std::strerror(errno));
    return nullptr;
  }
  shmid_ds ds{};
  if (shmctl(id, IPC_STAT, &ds) == -1) {
    std::fprintf(stderr, "shmdump: %s segment: %s\n", record.name, std::strerror(errno));
    return nullptr;
  }
  if (ds.shm_segsz < size) {
    std::fprintf(stderr, "shmdump: the %s segment holds %zu bytes, its record %zu\n", record.name,
                 static_cast<std::size_t>(ds.shm_segsz), size);
    return nullptr;
  }
  void* address = shmat(id, nullptr, writable ? 0 : SHM_RDONLY);
  if (address == reinterpret_cast<void*>(-1)) {
    std::fprintf(stderr, "shmdump: cannot attach the %s segment: %s\n", record.name, std::strerror(errno));
    return nullptr;
  }
  return address;
}

bool ReadSegment(const Record& record, std::size_t size, std::vector<unsigned char>& bytes) {
  void* address = Attach(record, size, false);
  if (address == nullptr) return false;
  const auto* first = static_cast<const unsigned char*>(address);
  bytes.assign(first, first + size);
  shmdt(address);
  return true;
}

bool ReadFile(const std::string& path, std::size_t size, std::vector<unsigned char>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "shmdump: cannot open %s\n", path.c_str());
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (bytes.size() < size) {
    std::fprintf(stderr, "shmdump: %s holds %zu bytes, the record %zu\n", path.c_str(), bytes.size(), size);
    return false;
  }
  return true;
}

// Locks or unlocks a record's semaphore as the web side does.
bool Semaphore(int semid, short delta) {
  sembuf op{};
  op.sem_num = 0;
  op.sem_op = delta;
  op.sem_flg = SEM_UNDO;
  while (semop(semid, &op, 1) == -1) {
    if (errno == EINTR) continue;
    std::fprintf(stderr, "shmdump: semaphore: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}

// Checks every assignment on a copy first, then copies the assigned fields'
// bytes, and only those, into the live segment under its semaphore.
int WriteFields(const Record& record, const std::vector<std::string>& assignments) {
  const ShmBlockTable& table = record.table();
  std::vector<unsigned char> staged(table.Size, 0);
  std::vector<ShmFieldWrite> writes;
  for (const std::string& assignment : assignments) {
    ShmFieldWrite write = ShmSetField(table, staged.data(), assignment);
    if (!write.Ok) {
      std::fprintf(stderr, "shmdump: %s\n", write.Error.c_str());
      return 2;
    }
    writes.push_back(write);
  }
  const int semid = semget(record.semaphoreKey, 1, 0);
  if (semid == -1) {
    std::fprintf(stderr, "shmdump: no %s semaphore (key %d): %s\n", record.name, record.semaphoreKey,
                 std::strerror(errno));
    return 1;
  }
  void* address = Attach(record, table.Size, true);
  if (address == nullptr) return 1;
  auto* live = static_cast<unsigned char*>(address);
  if (!Semaphore(semid, -1)) {
    shmdt(address);
    return 1;
  }
  for (const ShmFieldWrite& write : writes)
    std::memcpy(live + write.Offset, staged.data() + write.Offset, write.Length);
  const bool released = Semaphore(semid, 1);
  shmdt(address);
  return released ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--set") == 0) {
    if (argc < 4) return Usage();
    for (const Record& r : kRecords)
      if (std::strcmp(argv[2], r.name) == 0) return WriteFields(r, std::vector<std::string>(argv + 3, argv + argc));
    return Usage();
  }
  std::string file;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--file") == 0) {
    if (arg + 1 >= argc) return Usage();
    file = argv[arg + 1];
    arg += 2;
  }
  if (arg >= argc) return Usage();
  const Record* record = nullptr;
  for (const Record& r : kRecords)
    if (std::strcmp(argv[arg], r.name) == 0) record = &r;
  if (record == nullptr) return Usage();
  std::vector<std::string> prefixes(argv + arg + 1, argv + argc);

  const ShmBlockTable& table = record->table();
  std::vector<unsigned char> bytes;
  const bool ok = file.empty() ? ReadSegment(*record, table.Size, bytes) : ReadFile(file, table.Size, bytes);
  if (!ok) return 1;

  std::string out;
  ShmDumpRecord(table, bytes.data(), prefixes, out);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
