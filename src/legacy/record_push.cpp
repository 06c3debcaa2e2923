/*
 * Packs finished RINEX files into archives and uploads record files by FTP, in thread bodies that
 * take a user's record or, for one compression, the first user's. The two compression bodies hold
 * Record_FTPPush_Wait_Compress at 0 while they work and set it back to 1 on each way out.
 * FtpPush_Fun and FtpPush_Fun2 copy paths and server settings first, wait for that flag when user
 * 1 compresses, then upload through one of two FTP routes. Record_FtpPush_Thread instead takes
 * names from the open file handles and polls for the archive file itself.
 */
#include "record_push.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "VandraBridge_FTPPut.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"
#include "Vandra_Utilities_String.h"
#include "ftp_client.h"
#include "shm_accessors.h"
#include "tesrik_oem.h"

// 0 while a compression runs, 1 otherwise. It starts at 1 so that an upload with no compression
// before it does not wait for ever. Both compression threads share this one flag.
std::atomic<uint8_t> Record_FTPPush_Wait_Compress{1};
std::atomic<int> RecordCompressDelayMs{5000};
// The pause between two looks, used both for the flag above and for the archive file in
// Record_FtpPush_Thread.
std::atomic<int> RecordPushPollMs{1000};

namespace {

constexpr float kMiB = 1048576.0f;
// With the default pause of 1000 ms this gives the archive about 60 seconds to appear.
constexpr int kArchiveWaitPolls = 60;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// These types are recorded as a set of files, one per type letter; the others have a single raw
// file.
bool IsRinexType(int type) { return type == 2 || type == 4 || type == 6; }

// A field of the FTP block as a terminated text (a full field has no NUL).
template <size_t N>
std::string Field(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

struct FtpBlock {
  std::string host;
  int port = 21;
  std::string user;
  std::string password;
  std::string remote;
};

// The strings are copies of their own, so an upload no longer depends on the configuration block.
FtpBlock Copy(const RecUsrFtpConfig& c) {
  FtpBlock b;
  b.host = Field(c.FtpServerAddr);
  b.port = c.FtpServerPort;
  b.user = Field(c.UsrName);
  b.password = Field(c.PassWord);
  b.remote = Field(c.RemotePath);
  return b;
}

RecUsrFtpConfig ReadFtpConfig(int user) {
  RecUsrFtpConfig config;
  std::memset(&config, 0, sizeof config);
  FirmwareReadCorsRecUsrFtpConfig(&config, static_cast<unsigned char>(user));
  return config;
}

// The board path of a host path that an open handle reports (the system
// root taken off again, the uploaders put it back).
std::string BoardPathOf(const std::string& host) {
  const std::string& root = Vandra::Sysroot();
  // The slash test keeps a folder that merely begins like the root: with root "/srv/a",
  // "/srv/a/mnt/x" becomes "/mnt/x" but "/srv/ab/x" stays whole.
  if (!root.empty() && host.compare(0, root.size(), root) == 0 && host.size() > root.size() &&
      host[root.size()] == '/')
    return host.substr(root.size());
  return host;
}

// The board path of an open handle's file; "" when it cannot be read.
std::string HandlePath(FILE* handle) {
  if (handle == nullptr) return "";
  char path[1024] = {};
  if (getFilenameFromFp(handle, path) < 0) return "";
  return BoardPathOf(path);
}

// The archive of an observation path: its last four characters (".24O",
// ".rnx") become ".tar.Z".
std::string ArchiveOf(const std::string& obs) {
  // "ABCD0610905.24O" becomes "ABCD0610905.tar.Z". This must stay the name CompressObsData_thread
  // builds, or the upload looks for a file that never appears.
  return obs.size() < 4 ? obs + ".tar.Z" : obs.substr(0, obs.size() - 4) + ".tar.Z";
}

bool Exists(const std::string& board) {
  struct stat st {};
  return ::stat(Vandra::SysPath(board).c_str(), &st) == 0;
}

// Size in bytes of a board path's file; -1 when it is absent.
double SizeOf(const std::string& board) {
  struct stat st {};
  return ::stat(Vandra::SysPath(board).c_str(), &st) == 0 ? static_cast<double>(st.st_size) : -1;
}

// Starts a tool and waits for it: its wait status, or -1 when it could not
// be started. Standard output goes to `out` (a host path) when given.
int RunTool(const std::vector<std::string>& args, const std::string& out = "") {
  if (out.empty()) return Vandra::SystemCommand::Spawn(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The tool's output file is emptied on opening, so a repeated run replaces an earlier result
  // instead of adding to it.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t pid = Vandra::SystemCommand::Start(args, &actions, false);
  posix_spawn_file_actions_destroy(&actions);
  if (pid < 0) {
    std::printf("\r\n cannot start %s: %s\r\n", args[0].c_str(), std::strerror(errno));
    return -1;
  }
  int status = 0;
  // A signal can interrupt the wait. Without the retry the function would return while the tool
  // was still writing.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

void Remove(const std::string& board) {
  // An empty path stands for an unused slot and is skipped. A file that is already gone is no
  // error.
  if (!board.empty()) ::unlink(Vandra::SysPath(board).c_str());
}

// Has the same signature as PushBridge, so RunPush can take either. The two libraries order their
// arguments differently: user and password come first here, host and port first there.
void PushOld(const FtpBlock& b, const std::string& path) {
  if (path.empty()) return;
  ftp_put(b.user.c_str(), b.password.c_str(), b.host.c_str(), b.port, path.c_str(), b.remote.c_str());
}

void PushBridge(const FtpBlock& b, const std::string& path) {
  if (path.empty()) return;
  cFTPPut(b.host.c_str(), b.port, b.user.c_str(), b.password.c_str(), path.c_str(), b.remote.c_str());
}

// What the two path-driven push threads copy at their start.
struct PushJob {
  std::string paths[kRecordFiles];
  int user = 1;
  int type = 0;
  FtpBlock ftp;
};

// The record counts users from 0, the configuration accessors from 1, hence the + 1. After this
// call the upload no longer reads the record, so the recorder may go on to its next files.
PushJob TakeJob(const RecordConfigPara* rec) {
  PushJob job;
  for (int i = 0; i < kRecordFiles; ++i) job.paths[i] = std::string(rec->szFilePath[i], strnlen(rec->szFilePath[i], 80));
  job.user = rec->cUsrIndex + 1;
  job.type = rec->iFileType;
  job.ftp = Copy(ReadFtpConfig(job.user));
  return job;
}

// Compression exists for user 1 alone; other users' files are uploaded as they are, and their flag
// is not even read.
bool Compressed(int user) { return user == 1 && FirmwareReadCorsRecUsrCompressFlag(1) == 1; }

void RunPush(const PushJob& job, void (*push)(const FtpBlock&, const std::string&)) {
  const bool compress = Compressed(job.user);
  if (IsRinexType(job.type) && !compress) {
    // Slot 0 is the raw file and the slots from 1 up are the RINEX files. Unused slots hold an
    // empty path, which both upload functions skip.
    for (int i = 1; i < kRecordFiles; ++i) push(job.ftp, job.paths[i]);
  } else if (IsRinexType(job.type)) {
    // The pause comes before the first look because the flag also reads 1 before a compression has
    // begun. A compression thread started at about the same time gets the chance to set it to 0.
    // The wait that follows has no time limit.
    SleepMs(RecordPushPollMs);
    while (Record_FTPPush_Wait_Compress.load() != 1) SleepMs(RecordPushPollMs);
    if (!job.paths[6].empty()) push(job.ftp, ArchiveOf(job.paths[6]));
  } else {
    push(job.ftp, job.paths[0]);
  }
}

}  // namespace

void* CompressObsData_thread(void*) {
  // The flag drops before the delay, so an upload thread already waits during it. Each return
  // below has to raise it again, or the waiting upload would never go on.
  Record_FTPPush_Wait_Compress = 0;
  // The path is copied before the delay, since the shared record may name another file by the time
  // it ends.
  const std::string obs(RecUsr[0].szCompressPath, strnlen(RecUsr[0].szCompressPath, sizeof RecUsr[0].szCompressPath));
  SleepMs(RecordCompressDelayMs);
  std::signal(SIGPIPE, SIG_IGN);
  pthread_detach(pthread_self());

  const std::string::size_type slash = obs.rfind('/');
  if (slash == std::string::npos || obs.size() < 4) {
    Record_FTPPush_Wait_Compress = 1;
    return nullptr;
  }
  const std::string folder = obs.substr(0, slash + 1);
  // The files of one set differ only in their last letter: from "X.24O" the letter 'N' gives
  // "X.24N".
  auto sibling = [&obs](char letter) { return obs.substr(0, obs.size() - 1) + letter; };
  const std::string archive = obs.substr(0, obs.size() - 3) + "tar";
  const std::string compressed = archive + ".Z";

  // The converter writes to standard output, which RunTool sends into the 'D' file; the archive
  // takes that one in place of the larger 'O' file.
  if (RunTool({Vandra::SysPath(kRinexCompactConverter), Vandra::SysPath(obs), "-"},
              Vandra::SysPath(sibling('D'))) < 0) {
    Record_FTPPush_Wait_Compress = 1;
    return nullptr;
  }
  // Member names come from the station id: after "--" none can be an option.
  std::vector<std::string> tar = {"tar", "-cf", Vandra::SysPath(archive), "-C", Vandra::SysPath(folder), "--"};
  for (char letter : {'D', 'C', 'G', 'N', 'M', 'L', 'J'}) tar.push_back(pathtofilename(sibling(letter)));
  // Only a tool that could not be started stops the run. A non-zero exit, as tar gives when a
  // listed file does not exist, lets it go on.
  if (RunTool(tar) < 0) {
    Record_FTPPush_Wait_Compress = 1;
    return nullptr;
  }
  if (RunTool({"compress", "-f", Vandra::SysPath(archive)}) < 0) {
    Record_FTPPush_Wait_Compress = 1;
    return nullptr;
  }

  // The source files are removed only when the compressed archive is there.
  if (Exists(compressed)) {
    double total = 0;
    // 'D' is left out of the sum: this run created it, so removing it again gains no space.
    for (char letter : {'O', 'C', 'M', 'N', 'G', 'J', 'L'}) {
      const double size = SizeOf(sibling(letter));
      if (size > 0) total += size;
    }
    const double z = SizeOf(compressed);
    // An archive that saved nothing frees nothing.
    const float freed = z < total ? static_cast<float>((total - z) / kMiB) : 0.0f;
    const float free = FirmwareReadCorsRecUsrFreeSpace(1);
    for (char letter : {'O', 'D', 'C', 'M', 'G', 'N', 'J', 'L'}) Remove(sibling(letter));
    // The figure counts in MiB: 30 MiB of source files and a 10 MiB archive add 20 to it.
    FirmwareSetCorsRecUsrFreeSpace(1, free + freed);
    if (FirmwareReadCorsRecUsrRecDevice(1) == 0)
      FirmwareRefreshCorsIntFreeSpace();
    else
      FirmwareRefreshCorsExtFreeSpace();
  }
  Record_FTPPush_Wait_Compress = 1;
  return nullptr;
}

// Unlike CompressObsData_thread it does not detach itself, so whoever starts it has to join or
// detach it.
void* Record_JW_CompressRinex_Thread(void* arg) {
  auto* rec = static_cast<RecordConfigPara*>(arg);
  Record_FTPPush_Wait_Compress = 0;
  if (rec == nullptr) {
    Record_FTPPush_Wait_Compress = 1;
    return nullptr;
  }
  const std::string tarPath(rec->szTarPath, strnlen(rec->szTarPath, sizeof rec->szTarPath));
  const std::string folder(rec->szFolderPath, strnlen(rec->szFolderPath, sizeof rec->szFolderPath));
  const std::string obs(rec->szFilePath[6], strnlen(rec->szFilePath[6], 80));
  const std::string nav(rec->szFilePath[1], strnlen(rec->szFilePath[1], 80));
  // Member names come from the station id: after "--" none can be an option.
  const int status = RunTool({"tar", "-cf", Vandra::SysPath(tarPath), "-C", Vandra::SysPath(folder), "--",
                              pathtofilename(obs), pathtofilename(nav)});
  // The exit status must be good as well, not just the start, because the RINEX files are deleted
  // next.
  if (status >= 0 && Vandra::SystemCommand::Succeeded(status)) {
    for (int i = 1; i < kRecordFiles; ++i) Remove(std::string(rec->szFilePath[i], strnlen(rec->szFilePath[i], 80)));
  } else {
    std::printf("\r\n archive %s failed, RINEX files kept\r\n",
                Vandra::Utilities_String::EscapeControlBytes(tarPath).c_str());
  }
  Record_FTPPush_Wait_Compress = 1;
  return nullptr;
}

void Record_FTP_Push1(const RecUsrFtpConfig* block, FILE* handle) {
  if (block == nullptr || handle == nullptr) return;
  PushOld(Copy(*block), HandlePath(handle));
}

void Record_FTP_Push2(const RecUsrFtpConfig* block, const char* path) {
  if (block == nullptr || path == nullptr) return;
  PushOld(Copy(*block), path);
}

void* Record_FtpPush_Thread(void* arg) {
  auto* rec = static_cast<RecordConfigPara*>(arg);
  if (rec == nullptr) return nullptr;
  const int type = rec->iFileType;
  const int user = rec->cUsrIndex + 1;
  const bool compress = Compressed(user);
  const RecUsrFtpConfig config = ReadFtpConfig(user);

  if (compress && IsRinexType(type)) {
    const std::string obs = HandlePath(rec->pObsFile);
    if (obs.empty()) return nullptr;
    const std::string archive = ArchiveOf(obs);
    // When the polls run out, the upload is tried all the same, whether or not the archive has
    // appeared.
    for (int i = 0; i < kArchiveWaitPolls && !Exists(archive); ++i) SleepMs(RecordPushPollMs);
    Record_FTP_Push2(&config, archive.c_str());
  } else if (IsRinexType(type)) {
    FILE* order[] = {rec->pNavFile[0], rec->pNavFile[2], rec->pNavFile[3], rec->pNavFile[4],
                     rec->pMetFile,    rec->pNavFile[1], rec->pObsFile};
    // Each handle is turned into a path only when its turn comes, after the uploads before it. The
    // files must therefore stay open until the last one has been looked up; null handles are
    // skipped.
    for (FILE* handle : order) Record_FTP_Push1(&config, handle);
  } else {
    Record_FTP_Push1(&config, rec->pRawFile);
  }
  return nullptr;
}

void* FtpPush_Fun(void* arg) {
  auto* rec = static_cast<RecordConfigPara*>(arg);
  if (rec == nullptr) return nullptr;
  // The record is read only here, before the thread detaches; the upload then works on the copy.
  const PushJob job = TakeJob(rec);
  SleepMs(10);
  pthread_detach(pthread_self());
  RunPush(job, PushOld);
  return nullptr;
}

void* FtpPush_Fun2(void* arg) {
  auto* rec = static_cast<RecordConfigPara*>(arg);
  if (rec == nullptr) return nullptr;
  // Not const as in FtpPush_Fun, because the remote folder is changed: "data" becomes "data/", and
  // an empty one becomes "/".
  PushJob job = TakeJob(rec);
  // The bridge's upload names the remote file as the folder text directly
  // followed by the file's name.
  if (job.ftp.remote.empty() || job.ftp.remote.back() != '/') job.ftp.remote += '/';
  SleepMs(10);
  pthread_detach(pthread_self());
  RunPush(job, PushBridge);
  return nullptr;
}
