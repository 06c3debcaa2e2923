#include "Vandra_FileRecorder.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "Vandra_Logger.h"
#include "Vandra_TimePoint.h"
#include "Vandra_Utilities_Dir.h"

namespace Vandra {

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
  Register(file.path);
  cleanup();
}

void FileRecorder::cleanup() {
  auto figures = [this] {
    Utilities_Dir::LogCountAndSize(static_cast<std::int64_t>(Files.size()), MaxFileCount, TotalSize, MaxSize);
  };
  figures();
  if (checked_folder_ == Folder ? folder_refused_ : FolderRefused()) return;

  if (TotalSize > MaxSize && Files.size() == 1) {
    // One file alone over the quota: recording goes on in an empty file of
    // the same name. A closed file stream stays closed; the next write opens
    // the file of its own time.
    const bool was_open = file.isOpened();
    file.close();
    File_Info& lone = Files.front();
    std::remove(lone.path.c_str());
    VLOG_WARNING("已清空文件: %s", Utilities_String::EscapeControlBytes(lone.path).c_str());
    TotalSize = 0;
    lone.size = 0;
    figures();
    if (was_open) file.open();
  }

  const std::string inside = Folder + "/";
  while (Files.size() > 1 && ((TotalSize > MaxSize) || static_cast<std::int64_t>(Files.size()) > MaxFileCount)) {
    const File_Info oldest = Files.front();
    Files.pop_front();
    std::remove(oldest.path.c_str());
    VLOG_WARNING("已删除文件: %s", Utilities_String::EscapeControlBytes(oldest.path).c_str());
    TotalSize -= oldest.size;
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
}

}  // namespace V4

}  // namespace Vandra
