// The FTP push of closed recording files: one detached thread per close,
// so the event loop never waits for the network.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "DataRecord.h"
#include "Vandra_Backoff.h"
#include "Vandra_Logger.h"
#include "Vandra_SyncStream_FTP.h"
#include "Vandra_Utilities_String.h"

namespace Vandra_Module {

namespace {

std::atomic<int> pushesRunning{0};

// The FTP client refuses CR, LF and NUL in a command; other control bytes
// would reach the server's login or path parser just the same.
bool HasControlByte(const std::string& text) {
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

// The push threads toward one server share one backoff, so that a server
// refusing the login sees a few attempts however many files close
// meanwhile. Entries live as long as the process (a handful of servers).
struct PushBackoff {
  Vandra::Backoff backoff;
  Vandra::FailureRun run{"FTPPush"};
  std::chrono::steady_clock::time_point next{};
  bool probing = false;                // a push tries the failing server now
  std::condition_variable changed;     // next or probing changed
};

std::mutex pushBackoffLock;

PushBackoff& Shared(const DataRecord::FTPPutConfig& f) {
  static auto* const servers = new std::map<std::string, PushBackoff>();
  return (*servers)[f.Host + ":" + std::to_string(f.Port)];
}

// One upload, after the wait that earlier failures asked for.
bool Upload(const DataRecord::FTPPutConfig& f, const std::string& path, const std::string& remote) {
  std::unique_lock<std::mutex> lock(pushBackoffLock);
  PushBackoff& shared = Shared(f);
  // While the server fails, one push at a time tries it; the others wait
  // for that attempt's outcome instead of all trying at the same moment.
  while (shared.probing || std::chrono::steady_clock::now() < shared.next) {
    if (shared.probing)
      shared.changed.wait(lock);
    else
      shared.changed.wait_until(lock, shared.next);
  }
  shared.probing = shared.backoff.failures() > 0;
  lock.unlock();
  std::string why;
  const bool ok = Vandra::SyncStream::FTPClient::UploadFile(f.Host, f.Port, f.Username, f.Password, path, remote, &why);
  lock.lock();
  shared.probing = false;
  shared.changed.notify_all();
  if (ok) {
    shared.backoff.Reset();
    shared.run.Recovered();
    return true;
  }
  shared.backoff.rule = DataRecord::PushBackoffRule;
  const double wait = shared.backoff.Failed();
  shared.next = std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(wait));
  shared.run.Failed("upload to " + Vandra::Utilities_String::EscapeControlBytes(f.Host) + ":" +
                        std::to_string(f.Port) + " failed: " + why,
                    wait);
  return false;
}

}  // namespace

int DataRecord::PushRetries = 3;
int DataRecord::PushRetryPause_ms = 60000;
Vandra::Backoff::Rule DataRecord::PushBackoffRule;

int DataRecord::PushesRunning() { return pushesRunning.load(); }

std::string DataRecord::RemoteFileName(const std::string& remotePath, Vandra::TimePoint dataTime,
                                       const std::string& localPath) {
  const std::size_t cut = localPath.find_last_of("/\\");
  const std::string base = cut == std::string::npos ? localPath : localPath.substr(cut + 1);
  return remotePath + "/" + dataTime.Format_UTC("yyyy_MM_dd") + "/" + base;
}

void DataRecord::StartPush(const std::vector<std::string>& paths, Vandra::TimePoint dataTime) {
  if (paths.empty()) return;
  FTPPushJob job{paths, FTPPut, dataTime, FTP_Put_Error_Callback};
  ++pushesRunning;
  std::thread([job = std::move(job)] {
    RunPush(job);
    --pushesRunning;
  }).detach();
}

void DataRecord::RunPush(const FTPPushJob& job) {
  VLOG(200, "", "", "Start_dt %s", job.dataTime.Format_UTC("yyyy-MM-dd HH:mm:ss").c_str());
  const FTPPutConfig& f = job.ftp;
  if (HasControlByte(f.Host) || HasControlByte(f.Username) || HasControlByte(f.Password) ||
      HasControlByte(f.RemotePath)) {
    VLOG_ERROR("FTP push refused: host, user, password or remote folder holds control bytes");
    for (std::size_t i = 0; i < job.paths.size(); ++i)
      if (job.onError) job.onError();
    return;
  }
  std::vector<std::string> pending;
  for (const std::string& path : job.paths) {
    if (Upload(f, path, RemoteFileName(f.RemotePath, job.dataTime, path))) continue;
    VLOG_200("", "FTP push of %s to %s:%d failed", path.c_str(), f.Host.c_str(), f.Port);
    if (job.onError) job.onError();
    pending.push_back(path);
  }
  // A failed file stays on local storage; it is tried again a few times, so
  // a short outage of the server loses no upload.
  for (int round = 0; round < PushRetries && !pending.empty(); ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(PushRetryPause_ms));
    std::vector<std::string> still;
    for (const std::string& path : pending) {
      if (Upload(f, path, RemoteFileName(f.RemotePath, job.dataTime, path))) {
        VLOG(200, "", "", "FTP push of %s succeeded on retry", path.c_str());
        continue;
      }
      still.push_back(path);
    }
    pending.swap(still);
  }
  for (const std::string& path : pending) VLOG_ERROR("FTP push of %s given up", path.c_str());
}

}  // namespace Vandra_Module
