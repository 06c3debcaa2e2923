#pragma once
// Time-split file recorders: a stream of data written into a folder as a
// sequence of files named by the time each was opened, a new file at the end
// of every split period (or whenever the owner says), and the folder held
// under a byte quota and a file-count quota by deleting the oldest files.
//
// - V3::FileRecorder prunes its folder with Utilities_Dir::DeleteOldFile when
//   it opens and whenever the bytes it counts pass the quota. The recording
//   channels (raw data and, derived, RINEX) and the heartbeat logs use it.
// - V4::FileRecorder keeps an inventory of its files and their sizes, built
//   from the folder when it opens and kept up to date by every file it opens
//   and every byte it writes, and enforces both quotas itself. The log files
//   are written through it. It never deletes or empties the file it writes:
//   a file alone over the byte quota loses its oldest lines instead, and
//   what each clean-up dropped is said in one line (DroppedEvent).
//
// Contract:
// - Never registered with the loop; an owner owns its recorder and drives it
//   from one thread. The split timer and the file's flush timer run on the
//   loop thread, so an owner that writes from other threads sets TimerGuard
//   to take the lock its writes take (the log files do).
// - The event callbacks run on the thread that caused the event (the loop
//   thread for splits). FileClosedEvent runs once the file's data is on disk.
// - Destruction runs no event callback: the file writes out its buffer and
//   closes.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "Vandra_AsyncStream_File.h"
#include "Vandra_AsyncStream_IO.h"
#include "Vandra_AsyncStream_Timer.h"

namespace Vandra {

// What both generations share: settings, naming, events, the current file,
// the split timer and the open state.
class FileRecorder_Base : public virtual AsyncStream::IO {
 public:
  FileRecorder_Base();
  FileRecorder_Base(const FileRecorder_Base&) = delete;
  FileRecorder_Base& operator=(const FileRecorder_Base&) = delete;

  std::string Folder;
  std::int32_t SplitSeconds = 0;  // split period; also picks the default name pattern
  std::int64_t MaxSize = 0;       // byte quota of the folder
  std::int64_t TotalSize = 0;     // bytes the folder holds as far as the recorder knows
  std::int32_t MaxFileCount = 0;  // file-count quota; at least 2 once Set
  AsyncStream::File::Write_Mode WriteMode = AsyncStream::File::Write_Direct;
  std::int32_t WriteModeArgument = 0;  // flush period for Write_Buffered_Flush
  bool SplitEnable = false;

  // The next file's name within the folder (may hold sub-folders).
  std::function<std::string()> GetFileName_Callback;
  std::function<void()> FileWillOpenEvent_Callback;
  std::function<void()> FileOpenedEvent_Callback;
  std::function<void()> FileWillCloseEvent_Callback;
  std::function<void()> FileClosedEvent_Callback;

  AsyncStream::File file;  // the current file
  V2::AsyncStream::Timer timer;
  bool opened = false;

  // Runs the split and the periodic flush, both timer-driven on the loop
  // thread; empty runs them as they are.
  std::function<void(const std::function<void()>& work)> TimerGuard;

  // Stores the settings (a file limit below 2 becomes 2) and reopens an
  // open recorder, so they take effect at once.
  void Set(std::string folder, int splitSeconds, long long maxBytes, int maxFiles, bool split,
           AsyncStream::File::Write_Mode mode, int modeArgument);

  virtual std::string GetFileName();
  virtual void FileWillOpenEvent();
  virtual void FileOpenedEvent();
  virtual void FileWillCloseEvent();
  virtual void FileClosedEvent();

  // Closes the current file (with its events) and stops the timer.
  void close() override;
  // Whether the recorder is open (not whether a file is).
  bool isOpened() override;
  std::string read() override;

  // Opens the next file unless one is open, open recorder or not.
  void FileOpen();
  // Closes the current file, if open, with its events.
  void FileClose();
  // Ends the current file and starts the next, even when nothing was written.
  void SplitFile();

  // Local time now, by a pattern that depends on the split period:
  // "yyyy_MM_dd" from a day (and for negative periods), "yyyy_MM_dd_HH" from
  // an hour, "yyyy_MM_dd_HH_mm" from a minute, else "yyyy_MM_dd_HH_mm_ss";
  // then ".txt".
  std::string DefaultFileName() const;

 protected:
  // The common start of open: false when already open; otherwise logs and
  // arms the split timer when splitting is on.
  bool StartOpen();
  // Called by FileOpen once the file stream was given its path and opened.
  virtual void FileStreamOpened() {}
  void Guarded(const std::function<void()>& work);
};

namespace V3 {

class FileRecorder : public FileRecorder_Base {
 public:
  // Prunes the folder and takes its remaining size as the byte count. No
  // file is created: the first write (or the owner's FileOpen) does that.
  void open() override;
  // 0 when not open. Opens a file when none is; counts the bytes (written
  // or not); past the quota prunes the folder and reopens the same path
  // without events. A pruning that leaves the folder over its quota has
  // nothing left to take but the file being written: the next one waits
  // for the next file, instead of rescanning the folder on every write.
  int write(std::string data) override;
  // The same for bytes the caller keeps, without a copy of them.
  int write(const char* data, std::size_t size);

 private:
  // The file whose pruning left the folder over its quota; empty when the
  // next write past the quota prunes.
  std::string over_quota_file_;
};

}  // namespace V3

namespace V4 {

class FileRecorder : public FileRecorder_Base {
 public:
  struct File_Info {
    std::string path;
    std::int64_t size = 0;
  };

  // What one clean-up dropped: the oldest whole files, then, when the file
  // left alone still held more than the byte quota, the oldest part of it.
  struct Dropped {
    int files = 0;  // whole files deleted, oldest first
    std::int64_t file_bytes = 0;
    std::string oldest, newest;  // the first and the last of them
    std::string cut;             // the file whose oldest part went; "" when none
    std::int64_t cut_bytes = 0;  // bytes cut off its front
    std::int64_t kept_bytes = 0;
    // The start (at most 64 bytes, up to its line feed) of the first line
    // cut off and of the first line kept.
    std::string first_cut_line, first_kept_line;
    std::string cut_error;  // why the cut failed; the file then stays whole
  };

  // Oldest at the front, the current file at the back; each path once.
  std::deque<File_Info> Files;

  // Rebuilds the inventory from the folder, then applies the quotas.
  void open() override;
  // 0 when not open. Opens a file when none is; counts the bytes against
  // the total and the current file; past the quota runs cleanup.
  int write(std::string data) override;

  // Rebuilds the inventory and the byte count from the folder.
  void Refresh();
  // Deletes oldest-first until both quotas hold, never the current file.
  // A file left alone over the byte quota keeps its newest lines: its front
  // is cut at a line start down to half the quota (a newest line longer
  // than that goes too), so the cut comes again only once the quota is
  // passed again. Folders left empty are removed, up to the recorder's own
  // folder and never above it.
  void cleanup();

  // Said once per clean-up that dropped anything: DroppedText at level 400.
  virtual void DroppedEvent(const Dropped& dropped);
  // "<folder> over its limit of N bytes and F files: ...", one line.
  std::string DroppedText(const Dropped& dropped) const;

  // A folder that DeleteOldFile would refuse (a path of 10 characters or
  // fewer, a ".." component or a symbolic link on the way) is neither
  // listed nor pruned: what the recorder writes there stays.

 protected:
  void FileStreamOpened() override;

 private:
  // Puts the path at the back of the inventory, keeping the size it has.
  void Register(const std::string& path);
  // Whether listing and deleting in the folder are refused (said in the
  // log); checked by Refresh and kept for cleanup until the folder changes.
  bool FolderRefused();
  // Cuts the oldest part of the lone entry, the file stream closed around
  // it so that every byte written so far is seen.
  void CutLone(Dropped& dropped);
  std::string checked_folder_;
  bool folder_refused_ = false;
  // After a failed cut the next try waits until the file has grown by
  // another half quota, instead of copying at every write.
  std::int64_t next_cut_at_ = 0;
};

}  // namespace V4

}  // namespace Vandra
