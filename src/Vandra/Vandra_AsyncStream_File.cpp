#include "Vandra_AsyncStream_File.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Vandra_Logger.h"

namespace Vandra {
namespace AsyncStream {

namespace {

// A buffer grows in two steps instead of doubling: a small one for files
// that hold little between write-outs (logs, navigation files), then at
// once to the write-out limit. Growing a fresh buffer to megabytes by
// doubling copied every byte over and over, and a new file starts with a
// fresh buffer.
void MakeRoom(std::string& buffer, std::size_t needed, std::size_t limit) {
  constexpr std::size_t kSmall = 64 * 1024;
  buffer.reserve(needed <= kSmall ? kSmall : std::max(needed, limit + kSmall));
}

}  // namespace

File::File() : File("File", "") {}

File::File(std::string name, std::string file_path) : IO(std::move(name)), path(std::move(file_path)) {
  events = EVENTS_NEVER_REGISTERED;
  flush_timer.SetName("File_FlushTimer");
  flush_timer.ExpireEvent_Callback = [this](int) {
    if (FlushGuard)
      FlushGuard([this] { Flush(); });
    else
      Flush();
  };
  if (!path.empty()) open();
}

File::~File() { close(); }

void File::Set(const std::string& new_path) {
  if (new_path == path) return;
  path = new_path;
  reopen();
}

void File::Set(const std::string& new_path, const std::string& open_mode) {
  if (new_path == path) return;
  path = new_path;
  mode = open_mode;
  reopen();
}

void File::SetWriteMode(Write_Mode new_mode, int period_seconds) {
  if (new_mode == Write_Reopen || new_mode == Write_Direct) WriteOut();
  if (write_mode != Write_Buffered_Flush && new_mode == Write_Buffered_Flush) {
    flush_period = period_seconds;
    flush_timer.Set(period_seconds, false, false, true);
    flush_timer.open();
  } else if (write_mode == Write_Buffered_Flush && new_mode != Write_Buffered_Flush) {
    flush_timer.close();
  }
  write_mode = new_mode;
}

void File::open() {
  if (stream) return;
  mkdirs();
  // Close-on-exec whatever mode the owner chose: a recording or log file
  // must not stay open in a shell command's children.
  std::string open_mode = mode;
  if (open_mode.find('e') == std::string::npos) open_mode += 'e';
  stream = fopen(path.c_str(), open_mode.c_str());
  if (!stream) {
    const int err = errno;
    printf("open fail %d %s\r\n", err, strerror(err));
    errno = err;  // callers may want to say why
  }
}

void File::close() {
  if (!stream) return;
  WriteOut();
  FILE* closing = stream;
  stream = nullptr;
  if (fclose(closing) != 0) {
    const int err = errno;
    VLOG_ERROR("File close failed %s: %s", path.c_str(), strerror(err));
  }
}

bool File::isOpened() { return stream != nullptr; }

std::string File::read() {
  if (!stream) return "";
  std::string chunk(static_cast<size_t>(read_size), '\0');
  const size_t n = fread(&chunk[0], 1, chunk.size(), stream);
  chunk.resize(n);
  return chunk;
}

int File::write(std::string data) { return write(data.data(), data.size()); }

int File::write(const char* data, std::size_t size) {
  if (!stream) return 0;
  switch (write_mode) {
    case Write_Direct:
      if (size == 0) return 0;
      return static_cast<int>(fwrite(data, size, 1, stream));
    case Write_Reopen: {
      const int items = size == 0 ? 0 : static_cast<int>(fwrite(data, size, 1, stream));
      reopen();
      return items;
    }
    case Write_Buffered:
    case Write_Buffered_Flush:
      if (buffer.size() + size > buffer.capacity()) MakeRoom(buffer, buffer.size() + size, buffer_limit);
      buffer.append(data, size);
      if (buffer.size() > buffer_limit && !WriteOut()) return 0;
      return size > INT_MAX ? INT_MAX : static_cast<int>(size);
  }
  return 0;
}

bool File::WriteOut() {
  if (buffer.empty()) return true;
  if (!stream) return false;  // kept until the file is open again
  // Where the file ended before this write-out, so that one the disk cut
  // short can be taken back whole.
  struct stat before {};
  const bool sized = fflush(stream) == 0 && fstat(fileno(stream), &before) == 0;
  // The flush makes the disk's refusal show here and not later, at a
  // close or a reopen that would hide it.
  const bool written = fwrite(buffer.data(), buffer.size(), 1, stream) == 1 && fflush(stream) == 0;
  const int err = errno;
  const size_t size = buffer.size();
  buffer.clear();
  if (written) return true;
  // A C library that keeps the refused bytes in the stream's own buffer
  // would retry them at the next write and splice an old fragment into
  // later data: drop them with the rest.
  __fpurge(stream);
  clearerr(stream);
  // What did reach the disk is the front of the buffer, cut anywhere: a
  // file of records would end in a torn one. The file goes back to where
  // it ended, so that it holds whole writes only.
  if (sized && ftruncate(fileno(stream), before.st_size) == 0) fseeko(stream, before.st_size, SEEK_SET);
  LostBytes += size;
  // State is settled before logging: the log may come back into this file.
  VLOG_ERROR("File write failed %s: %s, %llu bytes lost", path.c_str(), strerror(err),
             static_cast<unsigned long long>(size));
  return false;
}

void File::Flush() {
  WriteOut();
  reopen();
}

void File::BufferFlush() {
  if (!stream) return;
  WriteOut();
  reopen();
}

void File::mkdirs() {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  MakeDirs(path.substr(0, slash));
}

bool File::MakeDirs(const std::string& dir) {
  if (dir.empty()) return true;
  if (DIR* d = opendir(dir.c_str())) {
    closedir(d);
    return true;
  }
  if (errno != ENOENT) return false;
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      const std::string part = dir.substr(0, i);
      if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string File::ReadFrom(const std::string& path) {
  std::string content;
  ReadFrom(path, content);
  return content;
}

bool File::ReadFrom(const std::string& path, std::string& content) {
  content.clear();
  File file;
  file.Set(path, "r");
  file.open();
  if (!file.stream) return false;
  for (std::string chunk = file.read(); !chunk.empty(); chunk = file.read()) content += chunk;
  if (!ferror(file.stream)) return true;
  const int err = errno;
  file.close();
  errno = err;
  return false;
}

namespace {

void SyncDir(const std::string& dir) {
  const int fd = ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  ::close(fd);
}

}  // namespace

int File::CreateUnique(const std::string& prefix, std::string& path) {
  path = prefix + "XXXXXX";
  return mkostemp(&path[0], O_CLOEXEC);
}

bool File::WriteAll(int fd, const char* data, std::size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool File::WriteTo(const std::string& path, const std::string& content) {
  return WriteAtomically(path, content, -1);
}

bool File::WriteTo(const std::string& path, const std::string& content, unsigned permissions) {
  return WriteAtomically(path, content, static_cast<int>(permissions & 07777));
}

bool File::WriteAtomically(const std::string& path, const std::string& content, int permissions) {
  // A symbolic link (a system file pointing elsewhere) keeps pointing: the
  // new content replaces its target.
  std::string target = path;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      target = real;
      free(real);
    }
  }
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
  if (slash != std::string::npos) MakeDirs(dir);

  std::string temp;
  const int fd = CreateUnique(target + ".tmp-", temp);
  if (fd < 0) {
    const int err = errno;
    printf("open fail %d %s\r\n", err, strerror(err));
    return false;
  }
  // Unless told otherwise, the new file keeps the old one's permissions.
  const mode_t perms = permissions >= 0                     ? static_cast<mode_t>(permissions)
                       : stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777)
                                                          : 0644;
  bool ok = fchmod(fd, perms) == 0 && WriteAll(fd, content.data(), content.size()) && fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    printf("WriteTo %s fail %d %s\r\n", target.c_str(), err, strerror(err));
    return false;
  }
  SyncDir(dir);
  return true;
}

bool File::Exist(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string File::GetPathName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  return path.substr(0, slash);
}

}  // namespace AsyncStream
}  // namespace Vandra
