// Free-space figures, deletion rounds, the file-delete semaphore and the
// record checks of the older recorder.

#include "record_space.h"

#include <dirent.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "Vandra_Sysroot.h"
#include "record_files.h"
#include "shm.h"
#include "shm_accessors.h"
#include "shm_semaphore.h"
#include "storage.h"
#include "tesrik_oem.h"

int FileDeleteSemaphoreId = -1;

namespace {

constexpr float kMiB = 1048576.0f;

// User numbers run from 1 to kRecordUsers, while cUsrIndex and the index of
// Storage_UsedSpace_Increase start at 0; callers add 1 when they cross over.
bool ValidUser(int user) { return user >= 1 && user <= kRecordUsers; }

// The user's folder name, terminated; "" when it is not one safe name.
std::string SafeFolderName(int user) {
  char name[17] = {};
  FirmwareReadCorsRecUsrFolderName(name, static_cast<unsigned char>(user));
  // The name is joined to the device root and the result is counted and deleted, so a name with a
  // '/' or dots could lead outside the user's folder. Callers take "" as a reason to stop, since
  // an empty name would mean the root itself.
  if (name[0] != '\0' && !RecordNameIsSafe(name)) {
    std::printf("Record folder name of user %d refused: one name of letters, digits, '_' or '-'\n", user);
    return "";
  }
  return name;
}

// Names of a folder's entries that do not begin with '.'; false when it
// can't be opened.
bool VisibleEntries(const std::string& host_dir, std::vector<std::string>& names) {
  DIR* dir = opendir(host_dir.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  closedir(dir);
  return true;
}

void CountHostFolder(const std::string& dir, uint64_t& total) {
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return;
  while (const dirent* entry = readdir(handle)) {
    if (entry->d_name[0] == '.') continue;
    // No bound on the path: a folder must never look smaller than it is.
    const std::string child = dir + "/" + entry->d_name;
    bool folder = entry->d_type == DT_DIR;
    // Some file systems do not report an entry's type in readdir, so lstat decides. A link is
    // never taken for a folder either way, which keeps a link loop from recursing without end.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      folder = lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (folder) {
      CountHostFolder(child, total);
    } else {
      struct stat st {};
      if (stat(child.c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_size);
    }
  }
  closedir(handle);
}

// Works bottom-up: each child is emptied by recursion and then removed, while the path passed in
// stays when it is a folder. lstat looks at a link itself, so the target of a link is never
// entered.
void DeleteHostTree(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;  // links and devices stay
  // The names are gathered and the directory closed before anything is removed, so the listing is
  // not read while it changes and a deep tree does not hold one open directory per level.
  std::vector<std::string> children;
  if (DIR* dir = opendir(path.c_str())) {
    while (const dirent* entry = readdir(dir))
      if (!is_special_dir(entry->d_name)) children.emplace_back(entry->d_name);
    closedir(dir);
  }
  const std::string prefix = path.back() == '/' ? path : path + "/";
  for (const std::string& name : children) {
    const std::string child = prefix + name;
    DeleteHostTree(child);
    // For a regular file the recursion has already unlinked it and this call simply fails. A
    // folder that still holds a link or device is not empty, so it stays, and so do its parents.
    rmdir(child.c_str());
  }
}

// Removes a folder's tree and the folder; true when nothing is left at the
// path.
bool RemoveTree(const std::string& board_path) {
  delete_file(board_path.c_str());
  const std::string host = Vandra::SysPath(board_path);
  rmdir(host.c_str());
  struct stat st {};
  // Only ENOENT counts as gone; another lstat error, such as a denied permission, says nothing
  // about whether the folder still exists.
  return lstat(host.c_str(), &st) != 0 && errno == ENOENT;
}

bool IsDayFolderName(const std::string& name) {
  if (name.size() != 7) return false;
  for (char c : name)
    if (c < '0' || c > '9') return false;
  return true;
}

void RefreshDeviceFreeSpace(int device) {
  if (device == 0)
    FirmwareRefreshCorsIntFreeSpace();
  else
    FirmwareRefreshCorsExtFreeSpace();
}

int SemaphoreStep(short delta, const char* what) {
  sembuf op{};
  op.sem_num = 0;
  op.sem_op = delta;
  // SEM_UNDO has the kernel reverse the step when the process ends, so a process that dies between
  // P and V does not block the others for good.
  op.sem_flg = SEM_UNDO;
  int rc;
  do {
    // A signal can interrupt the wait before the semaphore is taken. Only EINTR is retried; other
    // errors are reported and returned as -1.
    rc = semop(FileDeleteSemaphoreId, &op, 1);
  } while (rc == -1 && errno == EINTR);
  if (rc == -1) {
    std::perror(what);
    return -1;
  }
  return 0;
}

}  // namespace

void Storage_UsedSpace_Increase(int index, float bytes) {
  if (index < 0 || index >= kRecordUsers) return;
  const auto user = static_cast<unsigned char>(index + 1);
  // The figures are kept in MiB: 524,288 bytes lower both the user's and the device's figure by
  // 0.5. This spares a folder count on every write.
  const float used = bytes / kMiB;
  FirmwareSetCorsRecUsrFreeSpace(user, FirmwareReadCorsRecUsrFreeSpace(user) - used);
  if (FirmwareReadCorsRecUsrRecDevice(user) == 0)
    FirmwareSetCorsIntFreeSpace(FirmwareReadCorsIntFreeSpace() - used);
  else
    FirmwareSetCorsExtFreeSpace(FirmwareReadCorsExtFreeSpace() - used);
}

int CountFolderSize(const char* path, uint64_t* total) {
  if (path == nullptr || total == nullptr) return 0;
  // Summing into a local first means *total is added to once, after the walk; an unreadable folder
  // adds 0.
  uint64_t sum = 0;
  CountHostFolder(Vandra::SysPath(path), sum);
  *total += sum;
  return 0;
}

int GetRecUsrFolderSize(int user) {
  if (!ValidUser(user)) return 0;
  const auto n = static_cast<unsigned char>(user);
  const std::string name = SafeFolderName(user);
  if (name.empty()) return 0;
  const int device = FirmwareReadCorsRecUsrRecDevice(n);
  if (device != 0 && DetectUSBMassStorageState() != 0) {
    FirmwareSetCorsUSBMassState(3);
    FirmwareSetCorsRecUsrRecStateFlag(n, 0);
    return 0;
  }
  uint64_t total = 0;
  CountFolderSize((RecordDeviceRoot(device) + name).c_str(), &total);
  // Whole MiB, rounded down: 1,572,864 bytes give 1.
  return static_cast<int>(total / 1048576u);
}

void SetRecUsrFreeSpaceSize(int user) {
  if (!ValidUser(user)) return;
  const auto n = static_cast<unsigned char>(user);
  // Signed arithmetic lets a folder larger than its quota go negative before the clamp: a maximum
  // of 1,000 with 1,200 used gives -200, stored as 0.
  long long free = static_cast<long long>(FirmwareReadCorsRecUsrMaxSpace(n)) - GetRecUsrFolderSize(user);
  if (free < 0) free = 0;
  FirmwareSetCorsRecUsrFreeSpace(n, static_cast<float>(free));
}

int Record_Free_Space_Check(RecordConfigPara* record, int user) {
  if (!ValidUser(user)) return 0;
  const auto n = static_cast<unsigned char>(user);
  const float free = FirmwareReadCorsRecUsrFreeSpace(n);
  // Below 50 MiB the user's own day folders are deleted, and only when it records circularly.
  // Above 50 the device is looked at instead. At exactly 50 neither branch runs and the result is
  // 1.
  if (free < kRecordUserLowMiB) {
    record->iRecDevice = FirmwareReadCorsRecUsrRecDevice(n);
    if (FirmwareReadCorsRecUsrRecCircularFlag(n) == 0) return 0;
    // Each round deletes one day folder and recounts the user's folder, so the figure comes from
    // the disk. The loop needs DeleteOriDir to return 1 only after a real removal; any other
    // result ends it with 0.
    while (FirmwareReadCorsRecUsrFreeSpace(n) < kRecordUserLowMiB) {
      if (DeleteOriDir(record->iRecDevice, user) != 1) return 0;
      SetRecUsrFreeSpaceSize(user);
    }
    RefreshDeviceFreeSpace(record->iRecDevice);
  } else if (free > kRecordUserLowMiB) {
    const float device_free =
        record->iRecDevice == 0 ? FirmwareReadCorsIntFreeSpace() : FirmwareReadCorsExtFreeSpace();
    // The device matters only when it has less left than the user's quota promises. With 500 MiB
    // free for the user, a device at 300 loses an old root folder; with 200 for the user, it does
    // not.
    if (device_free < free && device_free <= kRecordDeviceLowMiB) {
      // The device root is shared by all users, so the choice of the oldest folder and its removal
      // happen under the semaphore. Each way out of this block must give it back.
      FileDeleteSemaphore_P();
      if (DeletePreOriDir(record->iRecDevice) != 1) {
        FileDeleteSemaphore_V();
        return 0;
      }
      RefreshDeviceFreeSpace(record->iRecDevice);
      FileDeleteSemaphore_V();
    }
  }
  return FirmwareReadCorsRecUsrFreeSpace(n) >= kRecordUserLowMiB ? 1 : 0;
}

// Reads the figures only and deletes nothing, unlike Record_Free_Space_Check.
int Record_Free_Space_Check2(RecordConfigPara* record) {
  const auto n = static_cast<unsigned char>(record->cUsrIndex + 1);
  if (FirmwareReadCorsRecUsrFreeSpace(n) >= kRecordUserLowMiB) return 0;
  const int circular = FirmwareReadCorsRecUsrRecCircularFlag(n);
  return circular != 0 ? circular : 1;
}

// Turns the result round, so 0 means enough space. The call can delete day folders on the way.
int Record_SpaceCheck(RecordConfigPara* record) {
  return Record_Free_Space_Check(record, record->cUsrIndex + 1) == 1 ? 0 : 1;
}

int DeleteOriDir(int device, int user) {
  if (!ValidUser(user)) return 0;
  const std::string name = SafeFolderName(user);
  if (name.empty()) return 0;
  const std::string folder = RecordDeviceRoot(device) + name + "/";
  std::vector<std::string> entries;
  if (!VisibleEntries(Vandra::SysPath(folder), entries)) return 0;
  // Plain string order is date order here, because the year has four digits and the day of the
  // year three: "2023365" sorts before "2024001". Both sort below the sentinel "22001010".
  std::string oldest;
  for (const std::string& entry : entries)
    if (entry < kDayFolderSentinel && (oldest.empty() || entry < oldest)) oldest = entry;
  if (oldest.empty()) return 0;
  // Padding the day to three digits matches the folder names: day 5 of 2024 gives "2024005". Only
  // seven characters are compared below, so a longer name starting with today's date is kept too.
  char today[16];
  std::snprintf(today, sizeof today, "%4d%03d", FirmwareReadNmeaZdaYear(),
                GetDayofYear(static_cast<uint16_t>(FirmwareReadNmeaZdaYear()),
                             static_cast<uint8_t>(FirmwareReadNmeaZdaMonth()),
                             static_cast<uint8_t>(FirmwareReadNmeaZdaDay())));
  // The oldest folder being today's means it is the one recorded into:
  // deleting it would lose the open files, whatever else lies beside it.
  if (oldest.compare(0, 7, today) == 0) {
    FirmwareSetCorsRecUsrRecStateFlag(static_cast<unsigned char>(user), 0);
    return 0;
  }
  // 1 only when the folder is gone: one that stays (a link inside it) would
  // be picked again and again by the caller's loop.
  return RemoveTree(folder + oldest) ? 1 : 0;
}

int DeletePreOriDir(int device) {
  const std::string root = RecordDeviceRoot(device);
  std::vector<std::string> entries;
  if (!VisibleEntries(Vandra::SysPath(root), entries)) return 0;
  // Only day folders of the earlier layout (seven digits) are candidates:
  // user folders, logs and whatever a user keeps on a USB stick are not.
  std::string oldest;
  for (const std::string& entry : entries)
    if (IsDayFolderName(entry) && entry < kRootFolderSentinel && (oldest.empty() || entry < oldest) &&
        is_dir((root + entry).c_str()))
      oldest = entry;
  if (oldest.empty()) return -1;
  return RemoveTree(root + oldest) ? 1 : 0;
}

void delete_file(const char* path) {
  if (path == nullptr || *path == '\0') return;
  DeleteHostTree(Vandra::SysPath(path));
}

bool is_dir(const char* path) {
  if (path == nullptr) return false;
  struct stat st {};
  return lstat(Vandra::SysPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_special_dir(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

void get_file_path(const char* dir, const char* name, char* out) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  // Leaves the last of the 4,096 bytes for the terminator.
  const size_t n = std::min<size_t>(path.size(), 4095);
  std::memcpy(out, path.data(), n);
  out[n] = '\0';
}

int FileDeleteSemaphoreCreat() {
  // IPC_CREAT returns an existing set as well as a new one, so processes using the same key share
  // it. The value is not set here; FileDeleteSemaphoreInit does that before the first P.
  const int id = semget(kFileDeleteSemaphoreKey, 1, IPC_CREAT | ShareMemory_Mode);
  if (id == -1) {
    std::fputs("semget failed.\n", stderr);
    return -1;
  }
  FileDeleteSemaphoreId = id;
  // A set left by an older build may be open to everyone.
  restrict_semaphore_mode(id, ShareMemory_Mode);
  return 0;
}

// Sets the value to 1 whatever it was, so calling it while another process holds the semaphore
// would let a second one in.
int FileDeleteSemaphoreInit() { return init_semaphore(FileDeleteSemaphoreId, 1) == 0 ? 0 : -1; }

int FileDeleteSemaphoreDelete() {
  // The identifier is forgotten only after a successful removal, so a failed one can be tried
  // again.
  if (del_semaphore(FileDeleteSemaphoreId) != 0) return -1;
  FileDeleteSemaphoreId = -1;
  return 0;
}

int FileDeleteSemaphore_P() { return SemaphoreStep(-1, "P operation"); }

int FileDeleteSemaphore_V() { return SemaphoreStep(1, "V operation"); }

int Record_GnssCheck() {
  return FirmwareReadNmeaZdaYear() > 2006 && FirmwareReadNmeaGgaFixStatus() != 0 &&
                 FirmwareReadNmeaGgaFixSatellite() > 5
             ? 1
             : 0;
}

int Record_TimeupCheck(RecordConfigPara* record) {
  CCalendarTime now{};
  GetCurDateTime(&now);
  // Fields not copied from FileStart stay zero through the braces.
  CCalendarTime start{};
  start.iYear = record->FileStart.wYear;
  start.iMonth = record->FileStart.wMonth;
  start.iDay = record->FileStart.wDay;
  start.iHour = record->FileStart.wHour;
  start.iMinute = record->FileStart.wMinute;
  return Record_FileInterval_Timeup_Check(record, record->cUsrIndex + 1, start, now) != 0 ? 1 : 0;
}

void Record_Init(RecordConfigPara* record) {
  FirmwareSetCorsRecUsrRecStateFlag(static_cast<unsigned char>(record->cUsrIndex + 1), 0);
}

void Record_Error_Stop(RecordConfigPara* record) {
  FirmwareSetCorsRecUsrRecStart(static_cast<unsigned char>(record->cUsrIndex + 1), 0);
}

FILE* Record_ReopenFile(FILE** handle) {
  if (handle == nullptr || *handle == nullptr) return nullptr;
  char path[4096] = {};
  // A path that can't be read, or may have been cut, would reopen another
  // file: keep writing through the open handle instead.
  const int length = getFilenameFromFp(*handle, path);
  if (length < 0 || length >= 1023) return *handle;
  // Closing writes out what stdio still holds, and "a+" keeps the content and appends after it.
  // When reopening fails *handle becomes null, and later writes through it are reported as dropped
  // by Storage_Write.
  std::fclose(*handle);
  *handle = std::fopen(path, "a+");
  return *handle;
}
