#pragma once
// Counts the writes of files in one folder as the kernel reports them
// (inotify): a file closed after writing, or one renamed into place, as
// the settings files are replaced whole. Non-blocking: Count reads what
// has been reported so far. The test owns it; the watch ends with it.
//
//   station_test::FileWrites writes(dir);
//   ... run the loop ...
//   EXPECT_EQ(writes.Count("Config.json"), 0);

#include <sys/inotify.h>
#include <unistd.h>

#include <cstddef>
#include <map>
#include <string>

namespace station_test {

class FileWrites {
 public:
  explicit FileWrites(const std::string& dir) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileWrites() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileWrites(const FileWrites&) = delete;
  FileWrites& operator=(const FileWrites&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Writes of the file `name` in the folder since the watch began.
  std::size_t Count(const std::string& name) {
    Read();
    return counts_[name];
  }

 private:
  void Read() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) ++counts_[event->name];
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  int fd_ = -1;
  std::map<std::string, std::size_t> counts_;
};

}  // namespace station_test
