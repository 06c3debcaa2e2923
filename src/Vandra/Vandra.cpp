/*
 * Brings the framework up in a fixed order and then lends the calling thread to the global epoll
 * loop. The system root comes first because the default paths are built from it, and the logger
 * comes before the signal and child-process set-up. UUID::Get stands apart: it prefers the
 * kernel's generator and builds an identifier itself when that yields nothing.
 */
#include "Vandra.h"

#include <sys/random.h>

#include <cstdio>

#include "Vandra_AsyncStream_File.h"
#include "Vandra_AsyncStream_IO.h"
#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_ChildProcess.h"
#include "Vandra_Logger.h"
#include "Vandra_Module_Config.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"

namespace Vandra {

void VandraInit::Init(std::string sysroot, std::string logDirectory, int flushPeriod) {
  Sysroot() = std::move(sysroot);
  // A reference to the framework-wide name: filling it in here sets the file for the modules built
  // later, while a name chosen earlier stays.
  std::string& configFile = Module_Config::Dafault_Filename();
  if (configFile.empty()) configFile = SysPath("/home/root/Vandra/Config/Config.json");
  logDirectory = logDirectory.empty() ? SysPath("/home/root/Vandra/Log") : SysPath(logDirectory);

  Logger* logger = Vandra_Logger::getInstance();
  logger->Init(logDirectory, flushPeriod);
  if (!logger->printer.Enable) {
    std::printf(
        "Printer Disabled, If you need to enable it, run with \"-v\", or modify config file \"%s\" Configuration "
        "items: Logger->Printer->Enable to \"true\".\r\n",
        configFile.c_str());
    std::puts("打印信息被关闭，通过运行参数\"-v\"打开或者修改配置文件来启用。\r");
  }

  Random::Init();
  AsyncStream::Signal::Init();
  // Threads started from here on inherit the blocked mask, leaving signals to the descriptor set
  // up above.
  AsyncStream::Signal::Block();
  ChildProcess::Init();
}

void VandraInit::Work() {
  AsyncStream::Epoll* reactor = AsyncStream::IO::Get_Golbal_Epoll();
  reactor->Work();
}

void Init(std::string sysroot, std::string logDirectory, int flushPeriod) {
  VandraInit::Init(std::move(sysroot), std::move(logDirectory), flushPeriod);
}

void Work() { VandraInit::Work(); }

std::string UUID::Get() {
  std::string text = AsyncStream::File::ReadFrom(SysPath("/proc/sys/kernel/random/uuid"));
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty()) return text;
  // A random (version 4) UUID of our own, in the same form.
  unsigned char bytes[16] = {};
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked, so the loop continues behind those already
  // received.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Marks version and variant while keeping the other bits random: 0xAB in byte 6 becomes 0x4B,
  // and 0xFF in byte 8 becomes 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  // 32 hex digits, 4 hyphens and the closing NUL.
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return out;
}

}  // namespace Vandra
