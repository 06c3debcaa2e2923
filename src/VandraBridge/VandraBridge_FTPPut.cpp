#include "VandraBridge_FTPPut.h"

#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"

std::string pathtofilename(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

extern "C" void cFTPPut(const char* host, int port, const char* user, const char* password, const char* localFile,
                        const char* remoteDir) {
  if (host == nullptr || user == nullptr || password == nullptr || localFile == nullptr || remoteDir == nullptr) return;
  Vandra::SystemCommand::FTPPut(host, port, user, password, Vandra::SysPath(localFile),
                                std::string(remoteDir) + pathtofilename(localFile));
}
