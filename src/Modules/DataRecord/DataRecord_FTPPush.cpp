// The FTP push of closed recording files: one queue per server (host, port
// and user), worked by one thread while it holds files, so that the event
// loop never waits for the network and a server that fails for days costs
// one thread and a list of names, not a thread per file.
//
// The queues see the channels' settings only through their PushTarget,
// which ApplyPushSettings fills on the loop thread; everything here is
// under one lock, which no thread holds across an upload or a file look-up.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>

#include "DataRecord.h"
#include "Vandra_Backoff.h"
#include "Vandra_Logger.h"
#include "Vandra_SyncStream_FTP.h"
#include "Vandra_TimePoint.h"
#include "Vandra_Utilities_String.h"

namespace Vandra_Module {

using Vandra::Utilities_String::EscapeControlBytes;
using Vandra::Utilities_String::HasControlByte;

struct DataRecord::PushTarget {
  FTPPutConfig ftp;                 // as last applied; Enable false at first
  std::function<void()> onError;    // the channel's FTP_Put_Error_Callback
  std::string channel;              // the channel's module name, for the log
  std::uint64_t generation = 0;     // counts the changes of ftp
};

namespace {

using Target = DataRecord::PushTarget;

struct ServerKey {
  std::string host;
  int port = 0;
  std::string user;
  bool operator<(const ServerKey& o) const { return std::tie(host, port, user) < std::tie(o.host, o.port, o.user); }
  bool operator==(const ServerKey& o) const { return host == o.host && port == o.port && user == o.user; }
  bool operator!=(const ServerKey& o) const { return !(*this == o); }
};

ServerKey KeyOf(const DataRecord::FTPPutConfig& f) { return {f.Host, f.Port, f.Username}; }

bool Same(const DataRecord::FTPPutConfig& a, const DataRecord::FTPPutConfig& b) {
  return a.Enable == b.Enable && a.Host == b.Host && a.Port == b.Port && a.Username == b.Username &&
         a.Password == b.Password && a.RemotePath == b.RemotePath;
}

struct Entry {
  std::shared_ptr<Target> target;
  std::string path;
  Vandra::TimePoint dataTime;
  std::uint64_t order = 0;  // when it was queued, among all files
  bool alerted = false;     // the error callback ran for this file
};

struct Queue {
  explicit Queue(ServerKey k) : key(std::move(k)) {}
  const ServerKey key;
  std::deque<Entry> entries;
  Vandra::Backoff backoff;
  Vandra::FailureRun run{"FTPPush"};
  double next = 0;      // push clock: no attempt before
  double sweptAt = 0;   // steady clock of the last look for deleted files
  bool thread = false;  // a thread works this queue
  bool uploading = false;
  std::uint64_t attempts = 0;
  std::uint64_t wakes = 0;
  std::condition_variable wake;
};

// Queues live as long as the process (one per server ever set: a handful).
struct Pushes {
  std::mutex lock;
  std::map<ServerKey, std::unique_ptr<Queue>> queues;
  std::function<double()> clock;
  std::uint64_t queued = 0;  // files queued so far
};

Pushes& State() {
  static auto* const state = new Pushes();
  return *state;
}

// The clock of the waits after failures (a test's own, else the steady one).
double Now(const Pushes& s) { return s.clock ? s.clock() : Vandra::SteadySeconds(); }

std::string Server(const ServerKey& k) { return EscapeControlBytes(k.host) + ":" + std::to_string(k.port); }

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void Work(Queue* q);

Queue& QueueFor(Pushes& s, const ServerKey& key) {
  std::unique_ptr<Queue>& q = s.queues[key];
  if (!q) q = std::make_unique<Queue>(key);
  return *q;
}

// Starts the queue's thread when it has files and none works it; a thread
// that can't be started now is tried again with the next file.
void Serve(Queue& q) {
  if (q.thread || q.entries.empty()) return;
  try {
    std::thread([queue = &q] { Work(queue); }).detach();
    q.thread = true;
  } catch (const std::system_error& e) {
    VLOG_ERROR("FTP push to %s: no thread for its queue (%s); tried again with the next file", Server(q.key).c_str(),
               e.what());
  }
}

// Appends a file to its server's queue, making room by dropping the
// oldest file beyond the limit.
void Enqueue(Pushes& s, Entry entry) {
  Queue& q = QueueFor(s, KeyOf(entry.target->ftp));
  while (!q.entries.empty() && q.entries.size() >= DataRecord::PushQueueLimit) {
    VLOG_WARNING("FTP push of %s dropped: %zu files wait for %s already", EscapeControlBytes(q.entries.front().path).c_str(),
                 q.entries.size(), Server(q.key).c_str());
    q.entries.pop_front();
  }
  q.entries.push_back(std::move(entry));
  q.wake.notify_all();
  Serve(q);
}

// While the server fails, each failed file goes to the back, so that a
// file the server refuses holds no other up. Once it works again (or new
// settings are tried), what waits goes in the order it was recorded.
void InRecordedOrder(Queue& q) {
  std::sort(q.entries.begin(), q.entries.end(), [](const Entry& a, const Entry& b) { return a.order < b.order; });
}

// A file that left its queue because it is no longer on local storage:
// the folder's size limit takes the oldest files, those waiting included.
void LogGone(const std::string& path, const ServerKey& key) {
  VLOG_WARNING("FTP push of %s dropped: the file was deleted from local storage (the folder's size limit) before it "
               "reached %s",
               EscapeControlBytes(path).c_str(), Server(key).c_str());
}

// Files of the queue that are no longer on local storage leave it. The
// look-ups run without the lock.
void Sweep(Queue& q, std::unique_lock<std::mutex>& held) {
  q.sweptAt = Vandra::SteadySeconds();
  if (q.entries.empty()) return;
  std::vector<std::string> paths;
  paths.reserve(q.entries.size());
  for (const Entry& e : q.entries) paths.push_back(e.path);
  held.unlock();
  std::vector<std::string> gone;
  for (const std::string& p : paths)
    if (!Exists(p)) gone.push_back(p);
  held.lock();
  if (gone.empty()) return;
  std::sort(gone.begin(), gone.end());
  for (auto it = q.entries.begin(); it != q.entries.end();) {
    if (std::binary_search(gone.begin(), gone.end(), it->path)) {
      LogGone(it->path, q.key);
      it = q.entries.erase(it);
    } else {
      ++it;
    }
  }
}

// What a failed upload says in the failure run: the same words while the
// failure is the same.
std::string Refusal(const ServerKey& key, const std::string& why) { return "upload to " + Server(key) + " failed: " + why; }

void Work(Queue* q) {
  Pushes& s = State();
  std::unique_lock<std::mutex> lock(s.lock);
  for (;;) {
    if (Vandra::SteadySeconds() - q->sweptAt >= DataRecord::PushSweepSeconds) Sweep(*q, lock);
    if (q->entries.empty()) {
      q->thread = false;
      return;
    }
    const double now = Now(s);
    if (now < q->next) {
      // Woken early by a new file, a change of settings or a moved test
      // clock; at the latest when the next sweep is due.
      const double sweep = q->sweptAt + DataRecord::PushSweepSeconds - Vandra::SteadySeconds();
      const double wait = std::max(std::min(q->next - now, sweep), 0.001);
      q->wake.wait_for(lock, std::chrono::duration<double>(wait));
      ++q->wakes;
      continue;
    }
    Entry entry = std::move(q->entries.front());
    q->entries.pop_front();
    const DataRecord::FTPPutConfig ftp = entry.target->ftp;
    if (!ftp.Enable) continue;
    if (KeyOf(ftp) != q->key) {  // its channel was set to another server
      Enqueue(s, std::move(entry));
      continue;
    }
    const std::uint64_t generation = entry.target->generation;
    q->uploading = true;
    ++q->attempts;
    lock.unlock();

    bool ok = false;
    bool gone = false;
    bool refused = false;  // said no, or can't be asked: the longer waits
    std::string why;
    if (!Exists(entry.path)) {
      gone = true;
    } else if (HasControlByte(ftp.Host) || HasControlByte(ftp.Username) || HasControlByte(ftp.Password) ||
               HasControlByte(ftp.RemotePath)) {
      why = "host, user, password or remote folder holds control bytes";
      refused = true;
    } else {
      ok = Vandra::SyncStream::FTPClient::UploadFile(
          ftp.Host, ftp.Port, ftp.Username, ftp.Password, entry.path,
          DataRecord::RemoteFileName(ftp.RemotePath, entry.dataTime, entry.path), &why, &refused);
    }

    lock.lock();
    q->uploading = false;
    if (gone) {
      LogGone(entry.path, q->key);
      continue;
    }
    if (ok) {
      if (q->backoff.failures() > 0) InRecordedOrder(*q);
      q->backoff.Reset();
      q->run.Recovered();
      VLOG_200("", "FTP push of %s to %s done", EscapeControlBytes(entry.path).c_str(), Server(q->key).c_str());
      continue;
    }
    VLOG_200("", "FTP push of %s to %s failed", EscapeControlBytes(entry.path).c_str(), Server(q->key).c_str());
    // Settings changed during the attempt: the next one, with the new
    // settings, comes at once; this failure says nothing about them.
    if (entry.target->generation == generation) {
      q->backoff.rule = DataRecord::PushBackoffRule;
      // A server away is tried again within seconds; one that said no
      // (a refused login or file) waits longer each time.
      const double wait = refused ? q->backoff.Refused() : q->backoff.Failed();
      q->next = Now(s) + wait;
      q->run.Failed(Refusal(q->key, why), wait);
    }
    std::function<void()> alert;
    if (!entry.alerted) {
      entry.alerted = true;
      alert = entry.target->onError;
    }
    if (entry.target->ftp.Enable) Enqueue(s, std::move(entry));  // to the back: the others are not held up
    if (alert) {
      lock.unlock();
      alert();
      lock.lock();
    }
  }
}

// Takes the target's files out of every queue; their number. A queue left
// empty lets its thread go.
std::size_t Withdraw(Pushes& s, const std::shared_ptr<Target>& target) {
  std::size_t n = 0;
  for (auto& server : s.queues) {
    server.second->wake.notify_all();
    std::deque<Entry>& entries = server.second->entries;
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->target == target) {
        it = entries.erase(it);
        ++n;
      } else {
        ++it;
      }
    }
  }
  return n;
}

}  // namespace

Vandra::Backoff::Rule DataRecord::PushBackoffRule;
std::atomic<std::size_t> DataRecord::PushQueueLimit{10000};
std::atomic<double> DataRecord::PushSweepSeconds{10};

std::shared_ptr<DataRecord::PushTarget> DataRecord::NewPushTarget() { return std::make_shared<PushTarget>(); }

DataRecord::~DataRecord() {
  Pushes& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  push_->ftp.Enable = false;  // a file being pushed now is not queued again
  push_->onError = nullptr;   // nor reported to what may be gone with the channel
  Withdraw(s, push_);
}

void DataRecord::SetPushClock(std::function<double()> clock) {
  Pushes& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  s.clock = std::move(clock);
}

void DataRecord::WakePushes() {
  Pushes& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  for (auto& server : s.queues) server.second->wake.notify_all();
}

int DataRecord::PushesRunning() {
  Pushes& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  std::size_t n = 0;
  for (const auto& server : s.queues) n += server.second->entries.size() + (server.second->uploading ? 1 : 0);
  return static_cast<int>(n);
}

std::vector<DataRecord::PushServer> DataRecord::PushServers() {
  Pushes& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  std::vector<PushServer> out;
  for (const auto& server : s.queues) {
    const Queue& q = *server.second;
    PushServer p;
    p.host = q.key.host;
    p.port = q.key.port;
    p.user = q.key.user;
    p.waiting = q.entries.size() + (q.uploading ? 1 : 0);
    p.failures = q.backoff.failures();
    p.nextAttempt = q.next;
    p.attempts = q.attempts;
    p.wakes = q.wakes;
    p.thread = q.thread;
    out.push_back(p);
  }
  return out;
}

std::string DataRecord::RemoteFileName(const std::string& remotePath, Vandra::TimePoint dataTime,
                                       const std::string& localPath) {
  const std::size_t cut = localPath.find_last_of("/\\");
  const std::string base = cut == std::string::npos ? localPath : localPath.substr(cut + 1);
  return remotePath + "/" + dataTime.Format_UTC("yyyy_MM_dd") + "/" + base;
}

void DataRecord::ApplyPushSettings() {
  Pushes& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  Target& t = *push_;
  t.onError = FTP_Put_Error_Callback;
  t.channel = name;
  if (Same(t.ftp, FTPPut)) return;
  t.ftp = FTPPut;
  ++t.generation;
  if (!FTPPut.Enable) {
    const std::size_t n = Withdraw(s, push_);
    if (n > 0) VLOG_WARNING("%s: FTP push off: %zu closed files are no longer pushed", name.c_str(), n);
    return;
  }
  // The files waiting follow the channel to its server, in their order, and
  // the new settings are tried at once: the wait that failures earned was
  // the old settings' (a wrong password, a host that was mistyped).
  Queue& dest = QueueFor(s, KeyOf(FTPPut));
  for (auto& server : s.queues) {
    Queue& q = *server.second;
    if (&q == &dest) continue;
    q.wake.notify_all();
    for (auto it = q.entries.begin(); it != q.entries.end();) {
      if (it->target == push_) {
        dest.entries.push_back(std::move(*it));
        it = q.entries.erase(it);
      } else {
        ++it;
      }
    }
  }
  InRecordedOrder(dest);
  dest.backoff.Reset();
  dest.next = 0;
  dest.wake.notify_all();
  Serve(dest);
}

void DataRecord::StartPush(const std::vector<std::string>& paths, Vandra::TimePoint dataTime) {
  if (paths.empty()) return;
  ApplyPushSettings();
  VLOG(200, "", "", "Start_dt %s", dataTime.Format_UTC("yyyy-MM-dd HH:mm:ss").c_str());
  Pushes& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  if (!push_->ftp.Enable) return;
  for (const std::string& path : paths) Enqueue(s, Entry{push_, path, dataTime, ++s.queued, false});
}

// ---- closed files held while the channel may add to them

// held_ stays in the order of the last closes: a file closed again moves
// to the end.
void DataRecord::Hold(const std::vector<std::string>& paths, bool rinex) {
  ++closes_;
  for (const std::string& path : paths) {
    held_.erase(std::remove_if(held_.begin(), held_.end(), [&](const HeldFile& f) { return f.path == path; }),
                held_.end());
    held_.push_back(HeldFile{path, rinex, schedule.lastMessageTime, closes_});
  }
}

bool DataRecord::MayReopen(const HeldFile& f) {
  if (f.rinex) {
    for (char letter : {'O', 'N', 'G', 'L', 'C', 'J', 'M'}) {
      Vandra::AsyncStream::File* file = rinexrecorder.FileOf(letter);
      if (file->isOpened() && file->path == f.path) return true;
    }
    return fileType == RINEX && rinexrecorder.isOpened() && !f.path.empty() &&
           rinexrecorder.Folder + "/" + rinexrecorder.GetRinexFileName(f.path.back()) == f.path;
  }
  if (recorder.file.isOpened() && recorder.file.path == f.path) return true;
  return fileType != RINEX && recorder.isOpened() && recorder.Folder + "/" + recorder.GetFileName() == f.path;
}

void DataRecord::ReleaseHeld(bool all) {
  if (held_.empty()) return;
  std::vector<HeldFile> ready;
  std::vector<HeldFile> keep;
  for (HeldFile& f : held_) (!all && MayReopen(f) ? keep : ready).push_back(std::move(f));
  held_.swap(keep);
  if (ready.empty() || !FTPPut.Enable || !FilesClosed_Callback) return;
  // One call per close (a RINEX set together), in the order they closed.
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < ready.size(); ++i) {
    paths.push_back(ready[i].path);
    if (i + 1 == ready.size() || ready[i + 1].close != ready[i].close) {
      FilesClosed_Callback(paths, ready[i].dataTime);
      paths.clear();
    }
  }
}

void DataRecord::PushHeldFiles() { ReleaseHeld(true); }

}  // namespace Vandra_Module
