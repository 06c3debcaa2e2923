// The upgrade upload and its progress. The upload is cut, checked and
// unpacked on a thread of its own, so that the event loop (the board link,
// every output, other requests) never waits for unzip; the answer goes out
// from the loop once the package was checked, and the same thread then runs
// the package.

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "T820Pro_HTTPServer.h"
#include "Upgrade.h"
#include "UpgradePackage.h"
#include "UpgradeUpload.h"
#include "Vandra_AsyncStream_Timer.h"
#include "Vandra_Logger.h"
#include "Vandra_Module.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Units.h"
#include "Vandra_Utilities.h"
#include "Vandra_Utilities_String.h"

namespace Vandra_Module {

using Vandra::HTTP_Request_Message;
using Vandra::JSON;
using M = T820Pro_HTTPServerModule;

namespace {

namespace fs = std::filesystem;

const char* const kPackageFolder = "/home/root/UpgradePacket/";
const char* const kSection = "process";

UpgradeUpload::Room FreeRoom(const std::string& folder) {
  UpgradeUpload::Room room;
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return room;
  room.bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  // A file system that counts no files (f_files 0) has no limit of them.
  if (info.f_files != 0) room.inodes = info.f_favail;
  if (info.f_bsize != 0) room.block = info.f_bsize;
  return room;
}

enum class Count { Fits, TooLarge, Failed };

// Counts what unzip really unpacks the archive to, from its own output
// through a pipe, before anything is written to the folder: the sizes an
// archive declares may lie (a few hundred kilobytes can unpack to
// gigabytes). unzip is stopped as soon as the count passes what fits
// beside the `paths` files and folders; the count so far is in `bytes`.
Count CountUnpacked(const std::string& zip, std::uint64_t paths, std::uint64_t stored,
                    const UpgradeUpload::Room& room, std::uint64_t& bytes) {
  bytes = 0;
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return Count::Failed;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const pid_t pid = Vandra::SystemCommand::Start({"unzip", "-p", "-qq", zip}, &actions, false);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  if (pid < 0) {
    ::close(pipe[0]);
    return Count::Failed;
  }
  Count result = Count::Fits;
  std::unique_ptr<char[]> buffer(new char[64 * 1024]);
  for (;;) {
    const ssize_t n = ::read(pipe[0], buffer.get(), 64 * 1024);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes += static_cast<std::uint64_t>(n);
    if (UpgradeUpload::Fits(bytes, paths, stored, room).isErr()) {
      result = Count::TooLarge;
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

// Removes everything in the folder (links themselves, never their
// targets); the files and folders removed.
std::uintmax_t EmptyFolder(const std::string& folder) {
  std::uintmax_t removed = 0;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    std::error_code failed;
    const std::uintmax_t gone = fs::remove_all(entry.path(), failed);
    if (gone != static_cast<std::uintmax_t>(-1)) removed += gone;
  }
  return removed;
}

// The bytes of an upload body: in memory, or the spooled file mapped.
class Body {
 public:
  // The body itself, or (spooled) the file that holds it, removed at the end.
  Body(std::string text, bool spooled) {
    (spooled ? file_ : text_) = std::move(text);
  }
  ~Body() {
    if (map_ != nullptr) ::munmap(map_, size_);
    if (!file_.empty()) ::unlink(file_.c_str());
  }
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;

  bool Open() {
    if (file_.empty()) return true;
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      size_ = static_cast<std::size_t>(st.st_size);
      void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      map_ = map == MAP_FAILED ? nullptr : map;
    }
    ::close(fd);
    return map_ != nullptr || size_ == 0;
  }
  std::string_view View() const {
    if (file_.empty()) return text_;
    return map_ == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(map_), size_);
  }

 private:
  std::string text_;
  std::string file_;
  void* map_ = nullptr;
  std::size_t size_ = 0;
};

struct Outcome {
  int status = 200;
  std::string reason;
};

// Every reason names what the package holds: its control bytes are
// escaped for the log and the reply alike.
Outcome Refused(const std::string& reason) {
  const std::string shown = Vandra::Utilities_String::EscapeControlBytes(reason);
  VLOG_ERROR("Upgrade upload refused: %s", shown.c_str());
  return {400, shown};
}

}  // namespace

UpgradeUpload::Room M::UpgradeFreeRoom(const std::string& folder) const {
  return UpgradeFreeSpace ? UpgradeFreeSpace(folder) : FreeRoom(folder);
}

void M::ClearUpgradeFolder() {
  const std::string folder = Vandra::SysPath(kPackageFolder);
  const std::uintmax_t removed = EmptyFolder(folder);
  if (removed > 0)
    VLOG_WARNING("Upgrade: removed %ju files and folders an earlier upgrade left in %s", removed, folder.c_str());
  // A stop while a package arrived leaves its body beside, up to 30 MB.
  const std::size_t bodies = server.ClearSpooledBodies();
  if (bodies > 0) VLOG_WARNING("Upgrade: removed %zu upload bodies an earlier run left", bodies);
}

void M::StopUnpacking() {
  std::lock_guard<std::mutex> guard(unpackingLock);
  // An upload still checking its entries must not start unzip after this.
  unpackingStopped = true;
  if (unpacking <= 0) return;
  ::kill(unpacking, SIGKILL);
  VLOG_WARNING("Upgrade: unpacking of an uploaded package cut off");
}

int M::UnzipPackage(const std::string& zip, const std::string& folder) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  {
    std::lock_guard<std::mutex> guard(unpackingLock);
    if (unpackingStopped) {
      posix_spawn_file_actions_destroy(&actions);
      return -1;
    }
    pid = Vandra::SystemCommand::Start({"unzip", "-o", "-q", zip, "-d", folder + "/"}, &actions, false);
    unpacking = pid;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (pid < 0) return -1;
  // Waited for without reaping, so that the id the stop may signal stays
  // unzip's until it is cleared.
  siginfo_t info {};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> guard(unpackingLock);
    unpacking = -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Cuts the package out of the body, checks the archive's entries and room,
// empties the package folder, unpacks the package there and checks its
// signature and files. Runs on the upload's thread.
static Outcome Unpack(M& module, std::string_view body, const std::string& boundary) {
  UpgradeUpload::Part part;
  const UpgradeUpload::Result cut = UpgradeUpload::CutFirstPart(body, boundary, part);
  if (cut.isErr()) return Refused("malformed upload: " + cut.getErr());
  const std::string_view package = body.substr(part.begin, part.length);
  VLOG_200("", "Recv Upload File, File Size:%s", Vandra::Utilities_Units::HumanSize(package.size()).c_str());

  UpgradeUpload::Contents contents;
  const UpgradeUpload::Result listed = UpgradeUpload::CheckArchive(package, contents);
  if (listed.isErr()) return Refused(listed.getErr());

  const std::string folder = Vandra::SysPath(kPackageFolder);
  std::error_code error;
  fs::create_directories(folder, error);
  if (!fs::is_directory(folder, error)) return Refused("the package folder can't be made");
  const UpgradeUpload::Room room = module.UpgradeFreeRoom(folder);
  const UpgradeUpload::Result fits = UpgradeUpload::Fits(contents.bytes, contents.paths, package.size(), room);
  if (fits.isErr()) return Refused(fits.getErr());

  // Files of an earlier package never mix with this one's.
  EmptyFolder(folder);
  const std::string zip = folder + "/1.zip";
  {
    std::ofstream out(zip, std::ios::binary | std::ios::trunc);
    out.write(package.data(), static_cast<std::streamsize>(package.size()));
    out.close();
    if (!out) {
      EmptyFolder(folder);
      return Refused("the package could not be stored");
    }
  }
  std::uint64_t really = 0;
  const Count counted = CountUnpacked(zip, contents.paths, package.size(), room, really);
  if (counted != Count::Fits) {
    EmptyFolder(folder);
    if (counted == Count::Failed) return Refused("the package could not be read");
    return Refused("the package unpacks to more than " + Vandra::Utilities_Units::HumanSize(really) +
                   " (it declares " + Vandra::Utilities_Units::HumanSize(contents.bytes) +
                   "), more than the free space allows");
  }
  const int status = module.UnzipPackage(zip, folder);
  // The stored archive is no file of the package: the check counts every file.
  ::unlink(zip.c_str());
  if (!Vandra::SystemCommand::Succeeded(status)) {
    EmptyFolder(folder);
    return Refused(Vandra::Utilities_String::format("unzip failed (%d)", Vandra::SystemCommand::ExitCode(status)));
  }
  std::string manifest;
  const UpgradePackage::Result read = UpgradePackage::ReadManifest(folder, manifest);
  if (read.isErr()) {
    EmptyFolder(folder);
    return Refused(read.getErr());
  }
  const UpgradePackage::Result verified = UpgradePackage::Verify(folder, manifest);
  if (verified.isErr()) {
    EmptyFolder(folder);
    return Refused(verified.getErr());
  }
  return {};
}

void M::API_Upgrade(const HTTP_Request_Message& request, Reply& reply) {
  const bool spooled = !request.body_file.empty();
  std::uint64_t size = request.body.size();
  if (spooled) {
    struct stat st {};
    if (::stat(request.body_file.c_str(), &st) == 0) size = static_cast<std::uint64_t>(st.st_size);
  }
  VLOG_200("", "Recv Upload File Request Size:%s", Vandra::Utilities_Units::HumanSize(size).c_str());
  const std::string boundary = Vandra::Utilities_String::findAfter(request.GetHeader("content-type"), "boundary=");
  VLOG_200("", "File boundary:%s", Vandra::Utilities_String::EscapeControlBytes(boundary).c_str());
  if (upgrade == nullptr) {
    reply.Answer(503, R"({"Result": false, "Reason": "no upgrade runner"})", kJsonType);
    return;
  }
  const Upgrade::Ticket ticket = upgrade->Claim(Upgrade::ClaimRule::NotRunning);
  if (ticket == 0) {
    VLOG_200("", "请勿多次重复升级");
    JSON body(JSON::Object);
    body["Result"] = false;
    body["Reason"] = "an upgrade is in progress";
    reply.Answer(409, body.dumpMinify(), kJsonType);
    return;
  }
  // The server removes its spool file when the handler returns: this one
  // is kept, beside it, until the thread is done with it.
  std::shared_ptr<Body> bytes;
  if (spooled) {
    const std::string kept = request.body_file + ".package";
    if (::rename(request.body_file.c_str(), kept.c_str()) != 0) {
      VLOG_ERROR("Upgrade upload: the body file could not be kept: %s", std::strerror(errno));
      upgrade->Release(ticket);
      reply.Answer(500, R"({"Result": false, "Reason": "the upload could not be kept"})", kJsonType);
      return;
    }
    bytes = std::make_shared<Body>(kept, true);
  } else {
    bytes = std::make_shared<Body>(request.body, false);
  }
  std::weak_ptr<const void> alive = reply.connection->Lifetime();
  Connection* connection = reply.connection;
  const HeaderSet headers = reply.headers;
  Upgrade* runner = upgrade;
  Vandra::Thread::Creat([this, runner, ticket, bytes, boundary, alive, connection, headers] {
    Outcome outcome = bytes->Open() ? Unpack(*this, bytes->View(), boundary) : Refused("the upload can't be read");
    // A refused package frees the runner before its answer goes: a client
    // that uploads again on the refusal must find it free.
    if (outcome.status != 200) runner->Release(ticket);
    Vandra::V2::AsyncStream::Event::Creat([alive, connection, headers, outcome] {
      if (alive.expired()) return;
      Reply answer(connection, headers);
      if (outcome.status == 200) {
        answer.Send("null", kJsonType);
      } else {
        JSON body(JSON::Object);
        body["Result"] = false;
        body["Reason"] = outcome.reason;
        answer.Answer(outcome.status, body.dumpMinify(), kJsonType);
      }
    });
    if (outcome.status != 200) return;
    runner->Run(ticket, kPackageFolder, kSection);
  });
}

void M::API_Upgrade_GetProcess(const HTTP_Request_Message&, Reply& reply) {
  // Without a runner nothing ever runs: idle is the truth.
  const Upgrade::Status status = upgrade != nullptr ? upgrade->GetStatus() : Upgrade::Status();
  JSON body(JSON::Object);
  body["Process"] = status.process;
  body["State"] = static_cast<int>(status.state);
  if (status.state == Upgrade::Failed) body["Reason"] = status.reason;
  reply.OneLine(body);
}

}  // namespace Vandra_Module
