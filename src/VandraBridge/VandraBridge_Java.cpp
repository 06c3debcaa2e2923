// Web-application start: a waiting payload installed, then the web server's
// start script run in a child process.
#include "VandraBridge_Java.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "VandraBridge.h"
#include "VandraBridge_Pause.h"
#include "VandraBridge_StationHooks.h"
#include "Vandra_ChildProcess.h"
#include "Vandra_Logger.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"

namespace fs = std::filesystem;

namespace {

// The link itself is looked at, not its target, so a symbolic link to a folder counts as no
// folder. A missing path gives false and throws nothing.
bool IsFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

// The installed code is owner-writable only: any local user could otherwise
// change what the web server runs. Links are not followed.
void OwnerWritable(const std::string& root) {
  std::error_code ec;
  // Folders get 0755: without the execute bits other users could not enter them. Plain files get
  // 0644 below.
  const auto folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec;
  const auto file = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(root, folder, ec);
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(status)) {
      fs::permissions(it->path(), folder, ec);
    } else if (fs::is_regular_file(status)) {
      fs::permissions(it->path(), file, ec);
    }
    // Drops the code of a failed permission change, so the loop's test sees only what the step to
    // the next entry reports.
    ec.clear();
  }
}

// Moves a payload folder into the web application's folder, across file
// systems too.
bool MovePayload(const std::string& source, const std::string& webapps) {
  // Keeps the payload's last path component: "/brimlab/test/root" lands in "<webapps>/root".
  const std::string target = webapps + "/" + fs::path(source).filename().string();
  std::error_code ec;
  fs::create_directories(webapps, ec);
  fs::rename(source, target, ec);
  // A rename cannot cross file systems and fails with EXDEV; mv then copies instead. The code
  // stays set unless mv exits with 0, so a failed copy is reported below like a failed rename.
  if (ec && ec.value() == EXDEV) {
    const pid_t pid = VandraBridge_Hook::SpawnDirect({"mv", source, webapps + "/"}, nullptr, false);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) ec.clear();
  }
  if (ec) {
    VLOG_WARNING("Web application payload %s not installed: %s", source.c_str(), ec.message().c_str());
    return false;
  }
  OwnerWritable(target);
  return true;
}

// The old application goes first, because a rename onto a folder that is not empty fails.
void Install(const std::string& payload) {
  std::error_code ec;
  fs::remove_all(Vandra::SysPath("/brimlab/work/jetty/webapps/root"), ec);
  VandraBridge_Pause(3);
  MovePayload(payload, Vandra::SysPath("/brimlab/work/jetty/webapps"));
  VandraBridge_Pause(4);
}

}  // namespace

void Vandra_Bridge_Init_Java() {
  const std::string upgraded = Vandra::SysPath("/brimlab/test/tmp/root");
  const std::string shipped = Vandra::SysPath("/brimlab/test/root");
  // The payload under tmp wins; when both wait, the other one stays where it is.
  if (IsFolder(upgraded)) {
    Install(upgraded);
    // Only an emptied working folder goes.
    ::rmdir(Vandra::SysPath("/brimlab/test/tmp").c_str());
  } else if (IsFolder(shipped)) {
    Install(shipped);
  }
  // The path is quoted for the shell, and the "&" lets that shell end without waiting for the
  // script.
  const std::string command = Vandra::SystemCommand::Quote(Vandra::SysPath("/etc/init.d/web")) + " &";
  Vandra::ChildProcess::Creat([command] {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit ends the child without running the exit handlers or
    // flushing the stdio buffers it inherited from the parent.
    _exit(127);
  });
  VandraBridge_Pause(1);
}
