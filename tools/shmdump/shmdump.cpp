// shmdump: prints the named fields of one shared record, for tests and
// debugging. It attaches the live segment read-only (it never creates one and
// takes no lock, as the station does not) and copies the record out before
// printing, or reads the record's bytes from a file.
//
//   shmdump [--file PATH] config|monitor|nmea [FIELD-PREFIX...]
//
// Exit status: 0 printed, 1 the segment or file could not be read, 2 usage.

#include "shm.h"
#include "shmdump_catalogue.h"

#include <sys/ipc.h>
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
  const ShmBlockTable& (*table)();
};

const Record kRecords[] = {
    {"config", ConfigShareMemory_Key, ShmConfigRecord},
    {"monitor", MonitorShareMemory_Key, ShmMonitorRecord},
    {"nmea", NmeaInfoShareMemory_Key, ShmNmeaRecord},
};

int Usage() {
  std::fputs("usage: shmdump [--file PATH] config|monitor|nmea [FIELD-PREFIX...]\n", stderr);
  return 2;
}

bool ReadSegment(const Record& record, std::size_t size, std::vector<unsigned char>& bytes) {
  const int id = shmget(record.key, 0, 0);
  if (id == -1) {
    std::fprintf(stderr, "shmdump: no %s segment (key %d): %s\n", record.name, record.key, std::strerror(errno));
    return false;
  }
  shmid_ds ds{};
  if (shmctl(id, IPC_STAT, &ds) == -1) {
    std::fprintf(stderr, "shmdump: %s segment: %s\n", record.name, std::strerror(errno));
    return false;
  }
  if (ds.shm_segsz < size) {
    std::fprintf(stderr, "shmdump: the %s segment holds %zu bytes, its record %zu\n", record.name,
                 static_cast<std::size_t>(ds.shm_segsz), size);
    return false;
  }
  void* address = shmat(id, nullptr, SHM_RDONLY);
  if (address == reinterpret_cast<void*>(-1)) {
    std::fprintf(stderr, "shmdump: cannot attach the %s segment: %s\n", record.name, std::strerror(errno));
    return false;
  }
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

}  // namespace

int main(int argc, char** argv) {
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
