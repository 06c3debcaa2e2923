#pragma once
// A stream over one file on disk: the recorders, the log files, the
// configuration file and the small system files the modules rewrite all go
// through it.
//
// Contract:
// - It has the interface of every stream but is never registered with the
//   event loop: reads and writes are synchronous, on the caller's thread.
// - One owner, one thread. In Write_Buffered_Flush the flush timer runs on
//   the loop thread, so such a file is written from the loop thread, or its
//   owner sets FlushGuard to take the lock its own writes take.
// - Writes in the buffered modes are held in memory and written out when the
//   buffer passes its limit, on the flush timer, on BufferFlush and on close.
//   A write-out that the disk refuses (card full or removed) is logged as an
//   error with the bytes lost, added to LostBytes, and the write that caused
//   it returns 0; whatever part of it reached the disk is cut off again, so
//   the file ends with the last whole write-out.
// - The static helpers use only local state and may be called from any
//   thread. WriteTo replaces a file atomically (temporary file, flushed to
//   disk, renamed over the old one), so a power loss leaves either the old or
//   the new content, never an empty or partial file.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "Vandra_AsyncStream_IO.h"
#include "Vandra_AsyncStream_Timer.h"

namespace Vandra {
namespace AsyncStream {

class File : public virtual IO {
 public:
  // Callers store and pass the mode as an integer; any value is a mode
  // (those outside 0 to 3 write nothing).
  enum Write_Mode : int {
    Write_Reopen = 0,          // write, then close and reopen the file
    Write_Direct = 1,          // write straight to the stream
    Write_Buffered = 2,        // hold in memory up to the buffer limit
    Write_Buffered_Flush = 3,  // as 2, and write out every flush period
  };

  File();
  File(std::string name, std::string path);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  FILE* stream = nullptr;
  std::string path;
  std::string mode = "ab+";
  std::uint32_t buffer_limit = 4000000;  // decimal megabytes, not MiB
  std::string buffer;
  std::int32_t flush_period = 0;
  Vandra::V2::AsyncStream::Timer flush_timer;
  Write_Mode write_mode = Write_Direct;

  // Bytes of the buffered modes that a failed write-out dropped.
  std::uint64_t LostBytes = 0;
  // Runs the periodic flush; empty runs it as is. An owner that shares the
  // file with other threads wraps the flush in its own lock here.
  std::function<void(const std::function<void()>& flush)> FlushGuard;

  // A new path reopens an open file under it; the same path changes nothing
  // (not even the open mode).
  void Set(const std::string& new_path);
  void Set(const std::string& new_path, const std::string& open_mode);
  void SetWriteMode(Write_Mode new_mode, int period_seconds);

  void open() override;
  void close() override;
  bool isOpened() override;
  // One read of at most read_size bytes; "" at the end or when closed.
  std::string read() override;
  // 0 when closed. Direct modes: the item count of one write of the whole
  // string (1 written, 0 failed or empty). Buffered modes: the data's length,
  // or 0 when a write-out made by this call failed.
  int write(std::string data) override;
  // The same for bytes the caller keeps: nothing is copied but into the
  // buffer of the buffered modes.
  int write(const char* data, std::size_t size);

  // Writes the buffer out, then closes and reopens the file so that the
  // data is on disk at once. Nothing when closed.
  void BufferFlush();
  // Creates the missing folders of the path.
  void mkdirs();

  // Whole content, or "" when the file cannot be opened.
  static std::string ReadFrom(const std::string& path);
  // The same, telling a file that can't be opened or read whole (errno then
  // says why) from an empty one.
  static bool ReadFrom(const std::string& path, std::string& content);
  // Replaces the file's content atomically, creating its folder as needed.
  // False (with a line on standard output) when the new content is not
  // safely on disk; the old file is then left as it was.
  static bool WriteTo(const std::string& path, const std::string& content);
  // The same, the file getting exactly these permission bits (0600 for a
  // file that holds secrets), whatever the old file had.
  static bool WriteTo(const std::string& path, const std::string& content, unsigned permissions);
  static bool Exist(const std::string& path);
  // The part before the last '/'; a path without '/' is returned whole.
  static std::string GetPathName(const std::string& path);
  // Creates a folder and its missing parents (mkdir -p), without a shell.
  // True when the folder exists afterwards.
  static bool MakeDirs(const std::string& dir);
  // Creates a new file of its own, owner-only and close-on-exec, named
  // `prefix` followed by six random characters: never an existing file or a
  // planted link. Its descriptor, with the name in `path`; -1 on failure
  // (errno says why).
  static int CreateUnique(const std::string& prefix, std::string& path);
  // Writes all `size` bytes to the descriptor, resuming after short writes
  // and interruptions; false when the system refused them.
  static bool WriteAll(int fd, const char* data, std::size_t size);

 private:
  // Writes the buffer to the stream and empties it. False when the disk
  // refused it; the failure is then logged and counted in LostBytes.
  bool WriteOut();
  void Flush();
  // WriteTo's work; permissions below 0 keep the old file's.
  static bool WriteAtomically(const std::string& path, const std::string& content, int permissions);
};

}  // namespace AsyncStream
}  // namespace Vandra
