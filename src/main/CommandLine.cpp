/*
 * Binds the command-line options to handlers and carries out provisioning commands given as text.
 * One-shot handlers log, act and leave through Startup_Exit, while the two print switches only set
 * the logger's flag and return. Exec_Command splits its text with Command_Words, picks a branch by
 * word count and leading words, and works on a short-lived identity of its own.
 */
#include "CommandLine.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "DeviceManager.h"
#include "Vandra_Logger.h"

namespace Startup {

namespace {

// A temporary identity, loaded (and saved, with the detected model when
// none was stored) as the station's own would be at start-up.
struct TemporaryIdentity {
  TemporaryIdentity() : identity("Mainline", "V4.0.0.0") { identity.Init(); }
  Vandra_Module::T820Pro_DeviceManager identity;
};

}  // namespace

void Startup_Exit(int status) {
  Vandra::Vandra_Logger::getInstance()->printer.Drain(2.0);
  std::fflush(stdout);
  std::exit(status);
}

std::vector<std::string> Command_Words(const std::string& text) {
  // One empty word exists from the start, so words.back() is valid for the first character. "set
  // tool" with two blanks gives "set", "", "tool", which Exec_Command then matches to no command.
  std::vector<std::string> words(1);
  for (char c : text) {
    if (c == ' ')
      words.emplace_back();
    else
      words.back() += c;
  }
  return words;
}

void Bind_Options(Vandra::GetOpt& options) {
  // The handlers outlive this function, so they capture the pointer by value.
  Vandra::Logger* logger = Vandra::Vandra_Logger::getInstance();
  options[{"-s", "--setsn"}] = Vandra::GetOpt::ArgHandler([](std::string sn) {
    VLOG_200("", "Set SN %s", sn.c_str());
    Startup_Exit(0);
  });
  options[{"-v", "--verbose"}] = Vandra::GetOpt::Handler([logger] { logger->printer.Enable = true; });
  options[{"-q", "--quite"}] = Vandra::GetOpt::Handler([logger] { logger->printer.Enable = false; });
  options[{"-c", "--cmd", "--command"}] = Vandra::GetOpt::ArgHandler([](std::string text) {
    VLOG_200("", "执行固件命令：%s", text.c_str());
    Exec_Command(text);
    Startup_Exit(0);
  });
  options[{"-f", "--cmdfwd", "--commandforward"}] = Vandra::GetOpt::ArgHandler([](std::string text) {
    VLOG_200("", "转发固件命令：%s", text.c_str());
    VLOG_200("", "unsupport");
    Startup_Exit(0);
  });
  const Vandra::GetOpt::Handler unsupported = [] {
    VLOG_200("", "unsupport");
    Startup_Exit(0);
  };
  options[{"-d", "--debug"}] = unsupported;
  options[{"-h", "--help"}] = unsupported;
}

}  // namespace Startup

void Exec_Command(const std::string& text) {
  const std::vector<std::string> words = Startup::Command_Words(text);
  // The size test comes first so that neither index can run past a shorter list.
  const bool setTool = words.size() >= 2 && words[0] == "set" && words[1] == "tool";
  if (setTool && words.size() == 4) {
    Startup::TemporaryIdentity temporary;
    temporary.identity.Setup(words[2], words[3]);
    temporary.identity.Print();
    // The module's own hook: the station's hooks are not installed this early.
    temporary.identity.Reboot("Execute Command: " + text + " Finished");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return;
  }
  if (words.size() == 3 && words[0] == "log" && words[1] == "os" && words[2] == "sn") {
    {
      // The inner scope destroys the temporary before Startup_Exit, since std::exit does not
      // unwind the stack and would skip its destructor.
      Startup::TemporaryIdentity temporary;
      temporary.identity.Read_SN_Branch_ID();
    }
    Startup::Startup_Exit(0);
  }
  if (setTool && words.size() == 5) {
    // Flushed before Setup, so this line precedes the output of a program started there. Unlike
    // the four-word form, this one requests no reboot.
    std::printf("write Mac\n");
    std::fflush(stdout);
    Startup::TemporaryIdentity temporary;
    temporary.identity.Setup(words[2], words[3], words[4]);
    temporary.identity.Print();
    return;
  }
  VLOG_200("", "未知指令");
}
