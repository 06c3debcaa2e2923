#include <cstdio>
#include <cstdlib>

#include "Vandra_Module.h"
#include "Vandra_SyncStream_FTP.h"
#include "Vandra_TimePoint.h"
#include "Vandra_Utilities.h"

namespace Vandra {

int SystemCommand::Exec() {
  std::printf("system(\"%s\")\r\n", command.c_str());
  std::fflush(stdout);
  return std::system(command.c_str());
}

std::string SystemCommand::Quote(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\0') break;
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

void SystemCommand::FTPPut(std::string host, int port, std::string user, std::string password, std::string local,
                           std::string remote) {
  Thread::Creat([host, port, user, password, local, remote] {
    SyncStream::FTPClient::UploadFile(host, port, user, password, local, remote);
  });
}

void TimePoint::SetToSystem() {
  const UTC u = ToLocal();
  SystemCommand::Exec("date -s \"%04d-%02d-%02d %02d:%02d:%02d\"", static_cast<int>(u.year), static_cast<int>(u.month),
                      static_cast<int>(u.day), static_cast<int>(u.hour), static_cast<int>(u.minute),
                      static_cast<int>(u.second));
}

}  // namespace Vandra
