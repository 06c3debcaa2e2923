#include "Vandra_FileRecorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Vandra_Logger.h"
#include "Vandra_TimePoint.h"
#include "Vandra_Utilities_Dir.h"

namespace Vandra {

namespace {

// The oldest part of a file cut off: what stays is its newest `keep` bytes
// at most, from the first line that begins there.
struct FrontCut {
  std::int64_t size = 0;  // before the cut
  std::int64_t from = 0;  // where the part kept began
  std::string first_line, first_kept_line;
  int error = 0;  // errno of the failure; 0 when the cut was made
};

constexpr std::size_t kChunk = 64 * 1024;

bool ReadAt(int fd, char* data, std::size_t size, std::int64_t at, std::size_t& got) {
  for (;;) {
    const ssize_t n = pread(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // the file shrank under us
      return false;
    }
    got = static_cast<std::size_t>(n);
    return true;
  }
}

bool WriteAt(int fd, const char* data, std::size_t size, std::int64_t at) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

// The start of the line at `at`: at most 64 bytes, up to its line feed.
std::string LineStart(int fd, std::int64_t at, std::int64_t size) {
  char head[64];
  std::size_t got = 0;
  if (at >= size || !ReadAt(fd, head, sizeof head, at, got)) return "";
  const void* feed = std::memchr(head, '\n', got);
  return std::string(head, feed ? static_cast<const char*>(feed) - head : got);
}

// [from, size) of `fd` into a new file renamed over `path`: a power loss
// leaves the old file or the new one, whole.
bool CopyOver(int fd, const std::string& path, std::int64_t from, std::int64_t size, mode_t mode,
              std::vector<char>& chunk) {
  std::string temp;
  const int out = AsyncStream::File::CreateUnique(path + ".cut-", temp);
  if (out < 0) return false;
  int err = 0;
  if (fchmod(out, mode & 07777) != 0) err = errno;
  for (std::int64_t at = from; err == 0 && at < size;) {
    std::size_t got = 0;
    if (!ReadAt(fd, chunk.data(), std::min<std::int64_t>(kChunk, size - at), at, got) ||
        !AsyncStream::File::WriteAll(out, chunk.data(), got))
      err = errno != 0 ? errno : EIO;
    at += static_cast<std::int64_t>(got);
  }
  if (err == 0 && fdatasync(out) != 0) err = errno;
  if (::close(out) != 0 && err == 0) err = errno;
  if (err == 0 && rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err == 0) return true;
  unlink(temp.c_str());
  errno = err;
  return false;
}

// The same within the file itself, for a card without room for the copy.
bool ShiftDown(int fd, std::int64_t from, std::int64_t size, std::vector<char>& chunk) {
  for (std::int64_t at = from; at < size;) {
    std::size_t got = 0;
    if (!ReadAt(fd, chunk.data(), std::min<std::int64_t>(kChunk, size - at), at, got) ||
        !WriteAt(fd, chunk.data(), got, at - from))
      return false;
    at += static_cast<std::int64_t>(got);
  }
  return ftruncate(fd, static_cast<off_t>(size - from)) == 0;
}

FrontCut CutFront(const std::string& path, std::int64_t keep) {
  FrontCut cut;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    cut.error = errno;
    if (fd >= 0) ::close(fd);
    return cut;
  }
  cut.size = static_cast<std::int64_t>(st.st_size);
  std::vector<char> chunk(kChunk);
  // The first line that begins at or after size - keep: the byte before it
  // is a line feed, so no line and no UTF-8 character is split. None there
  // (the newest line alone is longer than keep): nothing is kept.
  cut.from = 0;
  if (keep < cut.size) {
    cut.from = cut.size;
    for (std::int64_t at = cut.size - keep - 1; cut.from == cut.size && at < cut.size;) {
      std::size_t got = 0;
      if (!ReadAt(fd, chunk.data(), std::min<std::int64_t>(kChunk, cut.size - at), at, got)) {
        cut.error = errno;
        ::close(fd);
        return cut;
      }
      if (const void* feed = std::memchr(chunk.data(), '\n', got))
        cut.from = at + (static_cast<const char*>(feed) - chunk.data()) + 1;
      at += static_cast<std::int64_t>(got);
    }
  }
  cut.first_line = LineStart(fd, 0, cut.size);
  cut.first_kept_line = LineStart(fd, cut.from, cut.size);
  if (cut.from > 0 && !CopyOver(fd, path, cut.from, cut.size, st.st_mode, chunk) &&
      !ShiftDown(fd, cut.from, cut.size, chunk))
    cut.error = errno != 0 ? errno : EIO;
  ::close(fd);
  return cut;
}

std::string InFolder(const std::string& path, const std::string& folder) {
  const std::string inside = folder + "/";
  const std::string name = path.compare(0, inside.size(), inside) == 0 ? path.substr(inside.size()) : path;
  return Utilities_String::EscapeControlBytes(name);
}

}  // namespace

// ---- both generations ----

FileRecorder_Base::FileRecorder_Base() : IO(""), file(name + "_File", "") {
  events = AsyncStream::EVENTS_NEVER_REGISTERED;
  GetFileName_Callback = [this] { return DefaultFileName(); };
  FileWillOpenEvent_Callback = [] {};
  FileOpenedEvent_Callback = [] {};
  FileWillCloseEvent_Callback = [] {};
  FileClosedEvent_Callback = [] {};
  file.FlushGuard = [this](const std::function<void()>& flush) { Guarded(flush); };
}

void FileRecorder_Base::Guarded(const std::function<void()>& work) {
  if (TimerGuard)
    TimerGuard(work);
  else
    work();
}

void FileRecorder_Base::Set(std::string folder, int splitSeconds, long long maxBytes, int maxFiles, bool split,
                            AsyncStream::File::Write_Mode mode, int modeArgument) {
  Folder = std::move(folder);
  SplitSeconds = splitSeconds;
  MaxSize = maxBytes;
  MaxFileCount = maxFiles <= 1 ? 2 : maxFiles;
  SplitEnable = split;
  WriteMode = mode;
  WriteModeArgument = modeArgument;
  reopen();
}

std::string FileRecorder_Base::GetFileName() { return GetFileName_Callback(); }
void FileRecorder_Base::FileWillOpenEvent() { FileWillOpenEvent_Callback(); }
void FileRecorder_Base::FileOpenedEvent() { FileOpenedEvent_Callback(); }
void FileRecorder_Base::FileWillCloseEvent() { FileWillCloseEvent_Callback(); }
void FileRecorder_Base::FileClosedEvent() { FileClosedEvent_Callback(); }

std::string FileRecorder_Base::DefaultFileName() const {
  // Compared unsigned, so a negative period names by the day.
  const std::uint64_t period = static_cast<std::uint64_t>(static_cast<std::int64_t>(SplitSeconds));
  const char* pattern = period >= 86400 ? "yyyy_MM_dd"
                        : period >= 3600 ? "yyyy_MM_dd_HH"
                        : period >= 60   ? "yyyy_MM_dd_HH_mm"
                                         : "yyyy_MM_dd_HH_mm_ss";
  return TimePoint::Now().Format(pattern, UTC::Get_System_TimeZone_Hour()) + ".txt";
}

bool FileRecorder_Base::StartOpen() {
  if (opened) return false;
  VLOG_300(name, "FileRecorder Open %s", file.path.c_str());
  // The file's flush timer joins the loop now, on the opening thread, not
  // with the first write, which may come from any thread that logs.
  file.SetWriteMode(WriteMode, WriteModeArgument);
  if (SplitEnable) {
    timer.ExpireEvent_Callback = [this](int) {
      Guarded([this] {
        VLOG_200("", "Tesrik_FileRecorder_Timer::RecvEvent");
        SplitFile();
      });
    };
    // Aligned: the first split comes at the next whole multiple of the
    // period on the wall clock (the next full hour for 3600 s).
    timer.Set(SplitSeconds, true, true, true);
    timer.open();
  }
  return true;
}

void FileRecorder_Base::close() {
  if (!opened) return;
  FileClose();
  timer.close();
  opened = false;
  VLOG_300(name, "FileRecorder Closed");
}

bool FileRecorder_Base::isOpened() { return opened; }

std::string FileRecorder_Base::read() { return file.read(); }

void FileRecorder_Base::FileOpen() {
  if (file.isOpened()) return;
  VLOG_300(name, "FileRecorder FileOpen");
  // An owner whose log lines come back into this recorder (the log files)
  // has opened the file while that line was written: that opening is the
  // one, with its events and its single entry in the inventory.
  if (file.isOpened()) return;
  FileWillOpenEvent();
  file.Set(Folder + "/" + GetFileName());
  file.SetWriteMode(WriteMode, WriteModeArgument);
  file.open();
  FileStreamOpened();
  FileOpenedEvent();
}

void FileRecorder_Base::FileClose() {
  if (!file.isOpened()) return;
  VLOG_300(name, "FileRecorder FileClose");
  FileWillCloseEvent();
  file.close();
  FileClosedEvent();
}

void FileRecorder_Base::SplitFile() {
  FileClose();
  FileOpen();
  VLOG_300(name, "FileRecorder Split %s", file.path.c_str());
}

// ---- V3 ----

namespace V3 {

void FileRecorder::open() {
  if (!StartOpen()) return;
  TotalSize = Utilities_Dir::DeleteOldFile(Folder, MaxSize, MaxFileCount);
  over_quota_file_.clear();
  opened = true;
}

int FileRecorder::write(std::string data) { return write(data.data(), data.size()); }

int FileRecorder::write(const char* data, std::size_t size) {
  if (!isOpened()) return 0;
  if (!file.isOpened()) FileOpen();
  TotalSize += static_cast<std::int64_t>(size);
  const int result = file.write(data, size);
  if (TotalSize > MaxSize && file.path != over_quota_file_) {
    // Same path, no events; the pruning keeps the current file, which goes
    // on at its end.
    file.close();
    TotalSize = Utilities_Dir::DeleteOldFile(Folder, MaxSize, MaxFileCount, {file.path});
    file.open();
    over_quota_file_ = TotalSize > MaxSize ? file.path : std::string();
  }
  return result;
}

}  // namespace V3

// ---- V4 ----

namespace V4 {

void FileRecorder::open() {
  if (!StartOpen()) return;
  Refresh();
  cleanup();
  opened = true;
}

int FileRecorder::write(std::string data) {
  if (!isOpened()) return 0;
  if (!file.isOpened()) FileOpen();
  // A file opened by the owner before open() built the inventory.
  if (Files.empty() || Files.back().path != file.path) Register(file.path);
  const std::int64_t length = static_cast<std::int64_t>(data.size());
  TotalSize += length;
  Files.back().size += length;
  const int result = file.write(std::move(data));
  if (TotalSize > MaxSize) cleanup();
  return result;
}

bool FileRecorder::FolderRefused() {
  checked_folder_ = Folder;
  folder_refused_ = true;
  if (Folder.size() <= 10) {
    VLOG_WARNING("FileRecorder %s: a path of 10 characters or fewer is neither listed nor pruned", Folder.c_str());
    return true;
  }
  const std::string elsewhere = Utilities_Dir::LeavesFolder(Folder);
  if (elsewhere.empty()) return folder_refused_ = false;
  VLOG_WARNING("FileRecorder %s leads out of the folder it names through %s: neither listed nor pruned",
               Folder.c_str(), elsewhere.c_str());
  return true;
}

void FileRecorder::Refresh() {
  Files.clear();
  TotalSize = 0;
  const bool refused = FolderRefused();
  for (const Utilities_Dir::FileStat& f :
       refused ? std::vector<Utilities_Dir::FileStat>() : Utilities_Dir::ListDirFileStat(Folder)) {
    const std::int64_t size = static_cast<std::int64_t>(f.second.st_size);
    VLOG_200("", "%s %lld %lld", Utilities_String::EscapeControlBytes(f.first).c_str(),
             static_cast<long long>(f.second.st_mtim.tv_sec), static_cast<long long>(size));
    TotalSize += size;
    Files.push_back({f.first, size});
  }
  // Same-second files stand in no defined order: the open file goes last.
  if (file.isOpened()) Register(file.path);
  Utilities_Dir::LogCountAndSize(static_cast<std::int64_t>(Files.size()), MaxFileCount, TotalSize, MaxSize);
}

void FileRecorder::Register(const std::string& path) {
  // Reopening a name the inventory holds (a restart within the same split
  // period) appends to that file: one entry, its size kept.
  File_Info entry{path, 0};
  auto held = std::find_if(Files.begin(), Files.end(), [&](const File_Info& f) { return f.path == path; });
  if (held != Files.end()) {
    entry = *held;
    Files.erase(held);
  }
  Files.push_back(entry);
}

void FileRecorder::FileStreamOpened() {
  next_cut_at_ = 0;
  Register(file.path);
  cleanup();
}

void FileRecorder::cleanup() {
  auto figures = [this] {
    Utilities_Dir::LogCountAndSize(static_cast<std::int64_t>(Files.size()), MaxFileCount, TotalSize, MaxSize);
  };
  figures();
  if (checked_folder_ == Folder ? folder_refused_ : FolderRefused()) return;

  Dropped dropped;
  const std::string inside = Folder + "/";
  while (Files.size() > 1 && ((TotalSize > MaxSize) || static_cast<std::int64_t>(Files.size()) > MaxFileCount)) {
    const File_Info oldest = Files.front();
    Files.pop_front();
    std::remove(oldest.path.c_str());
    VLOG_WARNING("已删除文件: %s", Utilities_String::EscapeControlBytes(oldest.path).c_str());
    TotalSize -= oldest.size;
    if (dropped.files++ == 0) dropped.oldest = oldest.path;
    dropped.newest = oldest.path;
    dropped.file_bytes += oldest.size;
    figures();
    // Folders left empty go, up to the recorder's own folder.
    for (std::string dir = AsyncStream::File::GetPathName(oldest.path);
         (dir == Folder || dir.compare(0, inside.size(), inside) == 0) && Utilities_Dir::DirIsEmpty(dir);) {
      VLOG_WARNING("删除空目录：%s", Utilities_String::EscapeControlBytes(dir).c_str());
      if (rmdir(dir.c_str()) != 0) break;
      const size_t slash = dir.rfind('/');
      if (slash == std::string::npos) break;
      dir = dir.substr(0, slash);
    }
  }
  if (TotalSize > MaxSize && Files.size() == 1 && TotalSize >= next_cut_at_) {
    CutLone(dropped);
    figures();
  }
  if (dropped.files > 0 || !dropped.cut.empty()) DroppedEvent(dropped);
}

void FileRecorder::CutLone(Dropped& dropped) {
  const bool was_open = file.isOpened();
  file.close();
  File_Info& lone = Files.front();
  const std::int64_t keep = MaxSize > 0 ? MaxSize / 2 : 0;
  const FrontCut cut = CutFront(lone.path, keep);
  if (cut.error == ENOENT) {
    // Gone already (deleted by hand): nothing left to keep or to count.
    lone.size = TotalSize = 0;
    next_cut_at_ = 0;
  } else if (cut.error != 0) {
    dropped.cut = lone.path;
    dropped.cut_error = std::strerror(cut.error);
    next_cut_at_ = TotalSize + (MaxSize > 0 ? MaxSize / 2 : 0) + 1;
  } else {
    dropped.cut = lone.path;
    dropped.cut_bytes = cut.from;
    dropped.kept_bytes = cut.size - cut.from;
    dropped.first_cut_line = cut.first_line;
    dropped.first_kept_line = cut.first_kept_line;
    lone.size = TotalSize = dropped.kept_bytes;
    next_cut_at_ = 0;
  }
  if (was_open) file.open();
}

void FileRecorder::DroppedEvent(const Dropped& dropped) { VLOG_WARNING("%s", DroppedText(dropped).c_str()); }

std::string FileRecorder::DroppedText(const Dropped& d) const {
  std::string text = Utilities_String::format("%s over its limit of %lld bytes and %d files:",
                                              Utilities_String::EscapeControlBytes(Folder).c_str(),
                                              static_cast<long long>(MaxSize), MaxFileCount);
  if (d.files == 1)
    text += Utilities_String::format(" 1 oldest file deleted (%s, %lld bytes)", InFolder(d.oldest, Folder).c_str(),
                                     static_cast<long long>(d.file_bytes));
  else if (d.files > 1)
    text += Utilities_String::format(" %d oldest files deleted (%s to %s, %lld bytes)", d.files,
                                     InFolder(d.oldest, Folder).c_str(), InFolder(d.newest, Folder).c_str(),
                                     static_cast<long long>(d.file_bytes));
  if (d.cut.empty()) return text;
  if (d.files > 0) text += ";";
  const std::string cut = InFolder(d.cut, Folder);
  if (!d.cut_error.empty())
    text += Utilities_String::format(" the oldest part of %s could not be cut off (%s): the file stays whole",
                                     cut.c_str(), d.cut_error.c_str());
  else
    text += Utilities_String::format(" the oldest %lld bytes of %s cut off, its newest %lld bytes kept",
                                     static_cast<long long>(d.cut_bytes), cut.c_str(),
                                     static_cast<long long>(d.kept_bytes));
  return text;
}

}  // namespace V4

}  // namespace Vandra
