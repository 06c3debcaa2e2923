/*
 * Dials a PPP connection through the modem's serial line by running pppd and keeps it up. Settings
 * come from a shared-memory block into the global datacall; a worker thread compares them with the
 * running state and either writes the peer files and dials, or tears the call down. A periodic
 * tick follows the reachability of the mobile link, counts failed ticks, redials and may ask for a
 * reboot. Results go back to shared memory. One recursive lock guards settings and state, and it
 * is released before the long waits and program starts.
 */
#include "T820Datacall.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "Tool.h"
#include "VandraBridge_C.h"
#include "Vandra_AsyncStream_File.h"
#include "Vandra_Logger.h"
#include "Vandra_Module.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"
#include "gpio.h"
#include "shm_accessors.h"
#include "uart.h"

using Vandra::SysPath;
using Vandra::SystemCommand;

Datacall datacall;
Datacall_Timing Datacall_Waits;

namespace {

const char kChatFile[] = "/etc/ppp/peers/quectel-chat-connect";
const char kPeerFile[] = "/etc/ppp/peers/quectel-pppd";
const char kModemScript[] = "/etc/ppp/peers/gprs.sh";
// What pppd leaves behind: the serial line's lock ("lock") and its pid file.
const char* const kPppdLeftovers[] = {"/var/lock/LCK..ttyS5", "/var/run/ppp0.pid"};
constexpr unsigned kModemPowerLine = 5;  // pioA5
// Counted in ticks of the refresh timer that found the link unreachable, as is the reboot limit.
constexpr int kRedialEvery = 60;
// The count must exceed 720, so the redials at 60, 120 and so on up to 720, twelve in total, come
// before a reboot at 721.
constexpr int kRebootAfter = 12 * 60;

using Guard = std::lock_guard<std::recursive_mutex>;

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

bool StartDirect(Vandra::ProgramChild& child, const std::vector<std::string>& arguments,
                 Vandra::ProgramChild::StartStep& failed) {
  return child.StartSession(arguments, failed);
}

// A value for a peer file: printable, without the double quote that ends it
// or a backslash that chat and pppd read as an escape.
bool PeerValue(const std::string& value) {
  // The range test also refuses a line break, which would otherwise begin a new directive in the
  // file. An empty value passes.
  for (unsigned char c : value)
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  return true;
}

// The modem's serial line at `speed`, raw and non-blocking; -1 (printed)
// when it cannot be opened or set up.
int OpenModem(int speed) {
  const int fd = open_port(0, 1);
  if (fd < 0 || set_port(fd, speed, 8, 'N', 1) != 0) {
    // The error is printed before close, which could change errno.
    std::printf("open_port error: %s\n", std::strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  // With this flag a read returns at once when the modem has said nothing; without it a silent
  // modem could block the caller.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

void Send(int fd, const char* text) {
  if (::write(fd, text, std::strlen(text)) < 0) {
    // An unheard command simply finds no answer.
  }
}

// Up to 64 bytes of answer, exactly as many as were read.
std::string ReadAnswer(int fd) {
  char buffer[64];
  // A longer answer leaves its remainder queued for the next read.
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::string Exchange(int fd, const char* command) {
  Send(fd, command);
  // The read does not wait, so this pause is the modem's time to answer. The second pause spaces
  // out the next command.
  Sleep(Datacall_Waits.exchange);
  const std::string answer = ReadAnswer(fd);
  std::printf("msg:%s\n", answer.c_str());
  Sleep(Datacall_Waits.exchange);
  return answer;
}

void Marker(const char* marker) { std::printf("%s\n", marker); }

// The number behind "CSQ:", modulo 256; -1 when there is none.
int CsqOf(const std::string& answer) {
  const std::size_t at = answer.find("CSQ:");
  if (at == std::string::npos) return -1;
  // For "+CSQ: 20,99" the search stops at "CSQ:", the 4 skips those characters, and atoi passes
  // the blank and stops at the comma, giving 20. An echoed "AT+CSQ" has no colon and does not
  // match. A "CSQ:" without digits gives 0.
  return std::atoi(answer.c_str() + at + 4) % 256;
}

// Opens the line at the speed given in `from` and sends the command in `to`. The modem's answers
// are printed but not checked, so 0 means only that the port could be opened.
int ChangeBaud(const char* name, int from, const char* to) {
  std::printf("%s\n", name);
  const int fd = OpenModem(from);
  if (fd < 0) return -1;
  Marker("11111");
  Exchange(fd, "AT\r\n");
  Marker("22222");
  Exchange(fd, "AT+IPR?\r\n");
  Marker("33333");
  Exchange(fd, to);
  Marker("44444");
  Exchange(fd, "AT&W\r\n");
  close(fd);
  return 0;
}

}  // namespace

// The hook through which pppd is started. A replacement must set `failed` and errno when it
// returns false, because StartPPPd reports from both.
bool (*Datacall_StartProgram)(Vandra::ProgramChild&, const std::vector<std::string>&,
                              Vandra::ProgramChild::StartStep&) = StartDirect;

Tesrik_File::Tesrik_File(const std::string&, const std::string& path_) : path(path_) { open(); }

Tesrik_File::~Tesrik_File() { close(); }

void Tesrik_File::open() {
  std::error_code error;
  // The error code overload keeps a failure from throwing; fopen then fails too, and write returns
  // 0 for the null file.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  file = std::fopen(path.c_str(), mode.c_str());
}

int Tesrik_File::write(const std::string& text) {
  if (file == nullptr) return 0;
  // Gives 1 only when the whole text was taken and flushed, so a failed flush shows here and not
  // first at close.
  return std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0 ? 1 : 0;
}

void Tesrik_File::close() {
  if (file != nullptr) std::fclose(file);
  // Reset so that the destructor does nothing after an explicit close.
  file = nullptr;
}

void Datacall::RewritePPPDialConfigFile() {
  std::string apn, user, password;
  {
    // The three texts are copied under the lock, which is then released for the slow file writing.
    Guard guard(lock);
    apn = config.apn;
    user = config.user;
    password = config.password;
  }
  for (const auto& field : {std::make_pair("APN", &apn), std::make_pair("user name", &user),
                            std::make_pair("password", &password)}) {
    // The three values are checked before either file is written, so a refused value cannot leave
    // one file new and the other old.
    if (!PeerValue(*field.second)) {
      std::printf("PPP dial: the %s holds a character a peer file cannot take; the peer files are kept\n",
                  field.first);
      VLOG_ERROR("PPP dial: the %s is refused; the peer files are kept", field.first);
      return;
    }
  }
  // After the timeout, the script is read as pairs of expected text and text to send: the empty
  // string expects nothing and sends AT at once, and each OK releases the next command. Lines
  // beginning with # are comments, so the ABORT conditions are inactive. An APN of 3gnet gives
  // AT+CGDCONT=1,"IP","3gnet",,0,0.
  const std::string chat = std::string("# /etc/ppp/peers/quectel-chat-connect\n") +
                           "#ABORT \"BUSY\"\n#ABORT \"NO CARRIER\"\n#ABORT \"NO DIALTONE\"\n#ABORT \"ERROR\"\n"
                           "#ABORT \"NO ANSWER\"\nTIMEOUT 10\n\"\" AT\n"
                           "OK ATI;+CSUB;+CSQ;+CPIN?;+COPS?;+CGREG?;&D2\n"
                           "# Insert the APN provided by your network operator, default apn is 3gnet\n"
                           "OK AT+CGDCONT=1,\"IP\",\"" + apn + "\",,0,0\nOK ATD*99#\nCONNECT\n";
  // Some options matter to the code here: nodetach keeps pppd in the process that was started, so
  // pppd.Stop reaches it; lock creates the serial line's lock file that _Stop removes; persist
  // makes pppd reconnect by itself after a lost connection.
  const std::string peer = std::string("# /etc/ppp/peers/quectel-pppd\n") +
                           "# Usage:root>pppd call quectel-pppd\n"
                           "#Modem path, like /dev/ttyUSB3,/dev/ttyACM0, depend on your module, default path is "
                           "/dev/ttyUSB3\n"
                           "/dev/ttyS5 115200\n"
                           "user \"" + user + "\" password \"" + password + "\"\n" +
                           "# The chat script, customize your APN in this file\n"
                           "connect 'chat -s -v -f /etc/ppp/peers/quectel-chat-connect'\n"
                           "# The close script\n"
                           "disconnect 'chat -s -v -f /etc/ppp/peers/quectel-chat-disconnect'\n"
                           "# Hide password in debug messages\nhide-password\n"
                           "# The phone is not required to authenticate\nnoauth\n"
                           "# Debug info from pppd\ndebug\n"
                           "# If you want to use the HSDPA link as your gateway\ndefaultroute\n"
                           "# pppd must not propose any IP address to the peer\nnoipdefault\n"
                           "# No ppp compression\nnovj\nnovjccomp\npersist\nnoccp\nipcp-accept-local\n"
                           "ipcp-accept-remote\nlocal\n"
                           "# For sanity, keep a lock on the serial line\nlock\nmodem\ndump\nnodetach\n"
                           "# Hardware flow control\nnocrtscts\nremotename 3gppp\nipparam 3gppp\n"
                           "ipcp-max-failure 30\n"
                           "# Ask the peer for up to 2 DNS server addresses\nusepeerdns\n";
  using Vandra::AsyncStream::File;
  if (!File::WriteTo(SysPath(kChatFile), chat, 0644)) VLOG_ERROR("PPP dial: %s could not be written", kChatFile);
  // Readable by the owner alone, because this file holds the password; the chat file does not.
  if (!File::WriteTo(SysPath(kPeerFile), peer, 0600)) VLOG_ERROR("PPP dial: %s could not be written", kPeerFile);
}

bool Datacall::StartPPPd() {
  using Step = Vandra::ProgramChild::StartStep;
  Step failed = Step::None;
  // pppd leads a session of its own: no terminal of the station's reaches it.
  if (!Datacall_StartProgram(pppd, {"pppd", "call", "quectel-pppd"}, failed)) {
    // Saved first, since the printing and logging below may change errno.
    const int error = errno;
    if (failed == Step::Fork) std::printf("fork failed: %s\n", std::strerror(error));
    if (failed == Step::Session) std::printf("setsid failed: %s\n", std::strerror(error));
    if (failed == Step::Exec) std::printf("execlp failed: %s\n", std::strerror(error));
    VLOG_ERROR("PPP dial: pppd could not be started (%s); trying again at the next tick", std::strerror(error));
    Guard guard(lock);
    // The refresh tick reads this flag and tries pppd again without the full redial sequence.
    pppdStartFailed = true;
    return false;
  }
  std::printf("Parent process, child pid: %d\n", static_cast<int>(pppd.Pid()));
  Guard guard(lock);
  pppdStartFailed = false;
  return true;
}

void Datacall::_Start() {
  std::printf("StartPPPDialService\n");
  // Talks to the modem before pppd is started, so that the two do not mix their bytes on the line.
  TelecomCheak();
  SystemCommand::ExecNowait("%s", SystemCommand::Quote(SysPath(kModemScript)).c_str());
  // The script was started without waiting for it, so this pause is its time to work before pppd
  // dials.
  Sleep(Datacall_Waits.dial);
  StartPPPd();
  Sleep(Datacall_Waits.afterStart);
}

void Datacall::_Stop() {
  // The programs are ended in two rounds, because a pppd that is still alive may launch another
  // chat after the first killall. The killall for pppd also reaches one that this object did not
  // start.
  SystemCommand::ExecNowait("killall chat");
  Sleep(Datacall_Waits.stopStep);
  pppd.Stop();
  SystemCommand::ExecNowait("killall pppd");
  Sleep(Datacall_Waits.stopStep);
  SystemCommand::ExecNowait("killall chat");
  Sleep(Datacall_Waits.stopStep);
  SystemCommand::ExecNowait("killall pppd");
  ShutDownPPPModule();
  // Only what pppd left: other daemons' pid and lock files stay.
  for (const char* leftover : kPppdLeftovers) {
    std::error_code error;
    // A file that is already gone is no error, and other failures are ignored instead of throwing.
    std::filesystem::remove(SysPath(leftover), error);
  }
  Sleep(Datacall_Waits.stopEnd);
}

void Datacall::TelecomCheak() {
  std::printf("TelecomCheak\n");
  const int fd = OpenModem(115200);
  if (fd < 0) return;
  Marker("111111");
  Exchange(fd, "AT\r\n");
  Marker("222222");
  const std::string imsi = Exchange(fd, "AT+CIMI\r\n");
  // Searched anywhere in the answer, because the digits may follow a line break or an echo of the
  // command.
  if (imsi.find("46011") != std::string::npos || imsi.find("46003") != std::string::npos) {
    Marker("333333");
    const std::string nv = Exchange(fd, "AT+QNVFR=\"/nv/item_files/modem/mmode/operator_name\"\r\n");
    // The item is rewritten only when its answer contains "01", so a modem that already holds
    // another value is not written to at each dial.
    if (nv.find("01") != std::string::npos) {
      Marker("444444");
      Exchange(fd, "AT+QNVFW=\"/nv/item_files/modem/mmode/operator_name\",00\r\n");
    }
  }
  close(fd);
}

// Returns -1 when the port cannot be opened or the SIM query brings three bytes or fewer, 0 when
// the SIM does not report READY, and otherwise the stored signal value.
int Datacall::ReadCSQ() {
  int fd = OpenModem(115200);
  if (fd < 0) return -1;
  Marker("11111");
  Exchange(fd, "AT\r\n");
  Marker("22222");
  Send(fd, "AT+CPIN?\r\n");
  Sleep(Datacall_Waits.exchange);
  const std::string pin = ReadAnswer(fd);
  if (pin.size() <= 3) {
    close(fd);
    return -1;
  }
  if (pin.find("+CPIN: READY") == std::string::npos) {
    close(fd);
    return 0;
  }
  {
    Guard guard(lock);
    state.sim_ready = true;
  }
  Marker("33333");
  Send(fd, "AT+CSQ\r\n");
  Sleep(Datacall_Waits.exchange);
  int csq = CsqOf(ReadAnswer(fd));
  if (csq >= 0) {
    Guard guard(lock);
    state.csq = csq;
  }
  // 99 means the signal is not known. The port is closed while the modem script runs, then opened
  // again for one more reading; a second 99 is accepted.
  if (csq == 99) {
    close(fd);
    SystemCommand::Exec("%s", SystemCommand::Quote(SysPath(kModemScript)).c_str());
    Sleep(Datacall_Waits.csqRetry);
    fd = OpenModem(115200);
    if (fd < 0) return -1;
    Send(fd, "AT\r\n");
    Sleep(0.05);
    Send(fd, "AT+CSQ\r\n");
    Sleep(Datacall_Waits.exchange);
    csq = CsqOf(ReadAnswer(fd));
    if (csq >= 0) {
      Guard guard(lock);
      state.csq = csq;
    }
  }
  for (int i = 0; i < 3; ++i) {
    Send(fd, "+++\r\n");
    Sleep(0.005);
  }
  close(fd);
  Guard guard(lock);
  // Returns the stored value, so an answer without a "CSQ:" yields the last reading that was kept.
  return state.csq;
}

void Datacall::_Switch() {
  bool start = false, stop = false;
  {
    Guard guard(lock);
    // The decision and the change of `running` happen under one lock, so two overlapping switch
    // threads cannot both dial. A call that finds `running` already matching `enable` does
    // nothing.
    if (config.enable != 0 && !state.running) {
      state.running = true;
      // Link values: 0 is switched off, 1 is dialling or unreachable, 2 is reachable.
      state.link = 1;
      start = true;
    } else if (config.enable == 0 && state.running) {
      state.running = false;
      state.link = 0;
      stop = true;
    }
  }
  if (start) {
    // Publishes link 1 before the long dial sequence, so that readers of the shared memory see the
    // attempt at once.
    Datacall_Modules2Sharememory();
    RewritePPPDialConfigFile();
    _Start();
  } else if (stop) {
    _Stop();
    {
      Guard guard(lock);
      // Cleared only after the teardown, then published together with link 0.
      state.ip = "0.0.0.0";
    }
    Datacall_Modules2Sharememory();
  }
}

void Datacall::Switch() {
  Vandra::Thread::Creat([this] { _Switch(); });
}

void Datacall_Sharememory2Modules() {
  PPPDialConfig block{};
  FirmwareReadCorsPPPDialConfig(&block);
  // Reads at most 32 bytes, so a field filled to the end without a zero byte is still taken
  // correctly.
  auto text = [](const char* field) { return std::string(field, strnlen(field, 32)); };
  Guard guard(datacall.lock);
  datacall.config.enable = block.Enable;
  datacall.config.auto_reboot = block.AutoReboot;
  datacall.config.apn = text(block.APN);
  datacall.config.user = text(block.UserName);
  datacall.config.password = text(block.PassWord);
}

void Datacall_Modules2Sharememory() {
  int csq = 0, sim = 0, link = 0, address[4] = {0, 0, 0, 0};
  {
    Guard guard(datacall.lock);
    if (std::sscanf(datacall.state.ip.c_str(), "%d.%d.%d.%d", &address[0], &address[1], &address[2], &address[3]) !=
        4)
      address[0] = address[1] = address[2] = address[3] = 0;
    csq = datacall.state.csq;
    sim = datacall.state.sim_ready ? 1 : 0;
    link = datacall.state.link;
  }
  std::printf("ipaddr:%d.%d.%d.%d\n", address[0], address[1], address[2], address[3]);
  EC20Status block{};
  // The block is read first so that the fields not set below keep their values when it is written
  // back.
  FirmwareReadCorsEC20Status(&block);
  // ReadCSQ stores values from 0 to 255, so its readings fit the byte.
  block.EC20sqValue = static_cast<uint8_t>(csq);
  block.EC20simStatus = static_cast<uint8_t>(sim);
  block.EC20dialStatus = static_cast<uint8_t>(link);
  for (int i = 0; i < 4; ++i) block.EC20IpAddr[i] = address[i];
  FirmwareSetCorsEC20Status(&block);
}

void Datacall_ConfigChange() {
  // The settings must be loaded before the switch is requested, because its thread decides by
  // config.enable.
  Datacall_Sharememory2Modules();
  datacall.Switch();
  Datacall_Modules2Sharememory();
}

void Datacall_State_Refresh_Timer_ExpireEvent() {
  int count = 0;
  bool redial = false, reboot = false, retryStart = false;
  {
    Guard guard(datacall.lock);
    if (datacall.config.enable == 0 || !datacall.state.running) {
      // Reached when the call was disabled but _Switch has not yet cleared the link: the default
      // route goes back to the wired port without waiting for the teardown.
      if (datacall.config.enable == 0 && datacall.state.link == 2) SetDefaultRouter();
      return;
    }
    const int reachable = Vandra_Bridge_MobileMonitor_Connected();
    std::printf("PingState == %d\n", reachable);
    std::printf("PingStateErrorTimeCount %d\n", datacall.PingStateErrorTimeCount);
    // Acts on the change to reachable, so the address is fetched once per connection and not at
    // each tick. This is also where the failure count returns to zero.
    if (reachable != 0 && datacall.state.link != 2) {
      datacall.state.link = 2;
      const std::string ip = GetIPAddress("ppp0");
      datacall.state.ip = ip.empty() ? "0.0.0.0" : ip;
      std::printf("1111 datacall.state.ip %s\n", datacall.state.ip.c_str());
      datacall.PingStateErrorTimeCount = 0;
    } else if (reachable == 0 && datacall.state.link != 1) {
      // The first unreachable tick after a good link changes the link value without counting. The
      // count starts at the second, so such an outage redials at its 61st tick.
      datacall.state.link = 1;
    } else if (reachable == 0) {
      ++datacall.PingStateErrorTimeCount;
    }
    count = datacall.PingStateErrorTimeCount;
    // The test for a count above zero is needed because 0 % 60 is also 0 and would redial a
    // healthy link.
    redial = count > 0 && count % kRedialEvery == 0;
    reboot = datacall.config.auto_reboot != 0 && count > kRebootAfter;
    // Not needed when a redial is due, since _Start launches pppd anyway.
    retryStart = !redial && datacall.pppdStartFailed;
  }
  if (redial) {
    std::printf("4444 PingStateErrorTimeCount %d\n", count);
    std::printf("ping error count == %d\n", count);
    std::printf("re-pppd\n");
    // Runs outside the lock, because both sequences sleep for long and other threads need the
    // settings meanwhile. The count is not reset, so an outage that redialling does not cure still
    // moves towards the reboot limit.
    datacall._Stop();
    Sleep(Datacall_Waits.redial);
    datacall._Start();
  } else if (retryStart) {
    datacall.StartPPPd();
  }
  if (reboot) Vandra_Bridge_Reboot("PingStateErrorTimeCount > 12 * 60");
  Datacall_Modules2Sharememory();
}

void Datacall_RewritePPPDialConfigFile() { datacall.RewritePPPDialConfigFile(); }
int Datacall_ReadCSQ() { return datacall.ReadCSQ(); }
int Datacall_ChangeBaut460800To115200() {
  return ChangeBaud("Datacall_ChangeBaut460800To115200", 460800, "AT+IPR=115200\r\n");
}
int Datacall_ChangeBaut115200To460800() {
  return ChangeBaud("Datacall_ChangeBaut115200To460800", 115200, "AT+IPR=460800\r\n");
}
void Datacall_Start() { datacall._Start(); }
void Datacall_Stop() { datacall._Stop(); }
void SetDefaultRouter() { Vandra_Bridge_NetworkInterface_ForceTo("RJ45"); }
void SetPPPDefaultRouter() { Vandra_Bridge_NetworkInterface_ForceTo("Mobile"); }

void ShutDownPPPModule() {
  // _Stop comes through here, so a redial drives the modem's power line as well as restarting
  // pppd.
  gpio_set_value(kModemPowerLine, 0, 1);
  Sleep(Datacall_Waits.powerOff);
}

// Starts pppd alone, without the modem check, the script and the waits that Datacall_Start
// includes.
void Call_Fork_PPPd() { datacall.StartPPPd(); }
