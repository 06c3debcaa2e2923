/*
 * Brings the station process up and then keeps it running. main_c prepares the host, switches on
 * the receiver board, lets three one-shot threads finish and only then starts the long-running
 * ones, after which its own thread stays in the network loop. T860Pro_Device_Flag is settled in
 * the first step, because later steps and threads branch on it. The managing loops work by
 * polling: a pass reads a settings record or request flag, compares it with remembered state and
 * acts on a difference.
 */
#include "mainc.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "T820Datacall.h"
#include "VandraBridge.h"
#include "VandraBridge_C.h"
#include "VandraBridge_Java.h"
#include "Vandra_Logger.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Utilities.h"
#include "WifiDriverModule.h"
#include "corsnet.h"
#include "corsprocess.h"
#include "corsprocess_update.h"
#include "gpio.h"
#include "mail_service.h"
#include "ntrip_sourcetable.h"
#include "shm_accessors.h"
#include "tesrik_oem.h"
#include "uart.h"

// 1 when the Wi-Fi module file exists, else 0. MainC_PrepareHost sets it before main_c creates a
// thread, so the threads read it without a lock.
int T860Pro_Device_Flag = 0;
// Handles in start order. A slot left at 0 means no thread, and wait_thread passes over it.
pthread_t thread[MainC_ThreadSlots] = {};
// Replaces the real sleep in Pause when set. Threads read it without a lock, so set it before
// main_c runs.
void (*MainC_Sleep)(double seconds) = nullptr;
const char* const MainC_WifiModuleFile = Vandra_Module::WifiDriverModuleFile;

namespace {

using Vandra::SystemCommand;

void Pause(double seconds) {
  if (MainC_Sleep != nullptr) {
    MainC_Sleep(seconds);
    return;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool FileExists(const char* boardPath) {
  // Any stat failure counts as absent, not just a missing file.
  struct stat st{};
  return ::stat(Vandra::SysPath(boardPath).c_str(), &st) == 0;
}

// A board path as one shell word.
std::string Word(const char* boardPath) { return SystemCommand::Quote(Vandra::SysPath(boardPath)); }

// "rm -rf <root>/var/lock/*": the glob stays a glob, the root one word, so
// nothing outside the system root is ever emptied.
void EmptyUnderRoot(const char* boardFolder) {
  // Only the root is quoted. boardFolder reaches the shell as it stands, so pass plain literals
  // without blanks or shell characters.
  SystemCommand::Exec("rm -rf %s%s/*", SystemCommand::Quote(Vandra::Sysroot()).c_str(), boardFolder);
}

void StartDialScript(bool wait) {
  // Without wait, the trailing & puts the script in the background and the shell returns at once.
  SystemCommand::Exec(wait ? "%s" : "%s&", Word("/etc/ppp/peers/gprs.sh").c_str());
}

// The folder must end in '/', since the module names are appended directly to it.
void LoadGadget(const std::string& folder) {
  SystemCommand::Exec("insmod %s&", SystemCommand::Quote(Vandra::SysPath(folder + "libcomposite.ko")).c_str());
  SystemCommand::Exec("insmod %s&", SystemCommand::Quote(Vandra::SysPath(folder + "usb_f_mass_storage.ko")).c_str());
  // "file=" is quoted together with the path, so the module parameter stays one shell word
  // whatever the root contains.
  SystemCommand::Exec("insmod %s %s removable=1&",
                      SystemCommand::Quote(Vandra::SysPath(folder + "g_mass_storage.ko")).c_str(),
                      SystemCommand::Quote("file=" + Vandra::SysPath("/dev/mmcblk0")).c_str());
}

// Applied to a field's first character only: a text that begins with a space counts as empty.
bool IsBlank(char c) { return c == ' ' || c == '\0'; }

}  // namespace

void Init_mutex() {}

// A handle of 0 stands for "no thread" and gives 0, because pthread_join may only be given a real
// thread.
int Thread_Join(pthread_t handle) { return handle == 0 ? 0 : pthread_join(handle, nullptr); }

void wait_thread() {
  // Joins in slot order. GnssTesrikBinary_thread in slot 0 has no exit of its own, so this blocks
  // until that thread is cancelled.
  for (pthread_t handle : thread) Thread_Join(handle);
}

// ---------------------------------------------------------------------------
// main_c and its steps
// ---------------------------------------------------------------------------

void MainC_PrepareHost() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // killall goes by name, so it also ends instances left over from an earlier run of the station.
  SystemCommand::Exec("killall hostapd udhcpd pppd quectel-pppd quectel-CM");
  if (FileExists(MainC_WifiModuleFile)) {
    T860Pro_Device_Flag = 1;
    LoadGadget("/lib/modules/4.9.109-linux4sam_5.8+/");
  } else {
    T860Pro_Device_Flag = 0;
    LoadGadget("/brimlab/test/");
  }
  if (T860Pro_Device_Flag == 0) {
    StartDialScript(false);
    EmptyUnderRoot("/var/lock");
    EmptyUnderRoot("/var/run");
  }
  // Allows the commands started with & a second to work; nothing checks whether they finished.
  Pause(1);
}

void MainC_PowerLine() {
  Tesrik_GPIO_Init(14, 1);
  Pause(1);
  Tesrik_SetGPIO_High(14, 1);
  Pause(2);
}

void MainC_RunInitThreads() {
  // The three run side by side, but all are joined before returning, so their port descriptors are
  // set before the long-running threads start.
  const pthread_t pppd = Thread_Create(Init_pppd);
  const pthread_t panel = Thread_Create(Init_Panel);
  const pthread_t log = Thread_Create(Init_Log_Message);
  Thread_Join(pppd);
  Thread_Join(panel);
  Thread_Join(log);
}

void MainC_StartThreads() {
  int slot = 0;
  // slot advances only on the next line, so that the same handle can also be stored under its own
  // name; the network service thread below does likewise. With the device flag 0 seven slots are
  // filled; with 1 only six, and thread[6] stays 0. MainC_ThreadSlots must therefore be at least
  // 7.
  thread[slot] = Thread_Create(GnssTesrikBinary_thread);
  GnssTesrikBinaryThreadID = thread[slot++];
  thread[slot++] = Thread_Create(GnssUartRecv_thread);
  thread[slot++] = Thread_Create(GnssCorsMainProcess_Thread);
  thread[slot++] = Thread_Create(GnssTCPManage_Thread);
  thread[slot++] = Thread_Create(CorsUpdateThread);
  thread[slot] = Thread_Create(CorsNetServiceManage_Thread);
  CorsNetServiceManageThreadID = thread[slot++];
  if (T860Pro_Device_Flag == 0) thread[slot++] = Thread_Create(NetConfigManage_Thread);
}

void MainC_SetFtpPermissions() {
  // A mode other than 0 or 1 leaves the permissions untouched. 755 takes away the group write
  // right that 775 gives.
  const int mode = FirmwareReadCorsFtpLoginMode();
  // Anonymous login (0) used to open the tree to every local user too;
  // writing is for owner and group (the FTP service's), as the poll does.
  if (mode == 0)
    SystemCommand::Exec("chmod -R 775 %s", Word("/brimlab/test/pub").c_str());
  else if (mode == 1)
    SystemCommand::Exec("chmod -R 755 %s", Word("/brimlab/test/pub").c_str());
}

void main_c(int, char**) {
  MainC_PrepareHost();
  Init_mutex();
  MainC_PowerLine();
  MainC_RunInitThreads();
  MainC_StartThreads();
  MainC_SetFtpPermissions();
  // Does not return, so neither does main_c.
  NetConfigManage();
}

// ---------------------------------------------------------------------------
// One-shot threads
// ---------------------------------------------------------------------------

void* Init_pppd(void*) {
  Vandra_Bridge_Signal_Block();
  // The first folder that holds the program wins and the loop ends there. The move removes the
  // source, so a later start that finds neither copy skips the 3 s pause too.
  for (const char* source : {"/brimlab/test/tmp/quectel-pppd", "/brimlab/test/quectel-pppd"}) {
    if (!FileExists(source)) continue;
    SystemCommand::Exec("mv %s %s", Word(source).c_str(), Word("/etc/ppp/peers/").c_str());
    Pause(3);
    break;
  }
  if (T860Pro_Device_Flag == 0) StartDialScript(false);
  return nullptr;
}

void* Init_Panel(void*) {
  Vandra_Bridge_Signal_Block();
  struct Port {
    int type;
    int* fd;
  };
  // Each entry points at the global descriptor, so the result lands there directly. A port that
  // fails is only reported, and the loop goes on to the next.
  for (const Port& port : {Port{3, &fd_GnssPortC}, Port{4, &fd_GnssPortD}}) {
    *port.fd = open_port(*port.fd, port.type);
    if (*port.fd < 0) std::perror("open_port error");
    if (set_port(*port.fd, 115200, 8, 'N', 1) < 0) std::perror("set_opt error");
  }
  return nullptr;
}

void* Init_Log_Message(void*) {
  Vandra_Bridge_Signal_Block();
  // Port B's descriptor comes from the GNSS module, whereas Init_Panel opens C and D itself.
  fd_GnssPortB = VandraBridge_GNSSModule_Get_Uart_fd();
  Tesrik_SetExtClkDisableCmd_Send();
  // No cut-off here: the module's constellation settings gave the board the
  // mask at their start and the poll keeps them in step with the record, so
  // a cut-off from this thread only told the board its mask once more.
  Pause(0.05);
  VandraBridge_gnssModule_SendCommand("set ppp off");
  // MainC_RunInitThreads joins this thread, so this second also holds back the long-running
  // threads after the command.
  Pause(1);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Long-running threads
// ---------------------------------------------------------------------------

bool GnssTesrikBinary_Pass() {
  // The caller must hold mut_TesrikBinary. Pending bytes are dropped, not parsed: with ReadIndex
  // 10 and WriteIndex 250, ReadIndex becomes 250 and the result is true; a second call finds equal
  // indices, meaning empty, and returns false.
  UartInfo& ring = Tesrik_UartInfo_OEM;
  const bool had = ring.ReadIndex != ring.WriteIndex;
  ring.ReadIndex = ring.WriteIndex;
  return had;
}

namespace {
void UnlockRing(void*) { pthread_mutex_unlock(&mut_TesrikBinary); }
}  // namespace

void* GnssTesrikBinary_thread(void*) {
  Vandra_Bridge_Signal_Block();
  pthread_mutex_lock(&mut_TesrikBinary);
  // The firmware upload cancels this thread in its wait, which hands the
  // mutex back to it first: the clean-up gives it up again.
  pthread_cleanup_push(UnlockRing, nullptr);
  // The pass comes before the wait because bytes appended before the thread got here have already
  // had their signal. A spurious wake-up is harmless: the pass finds the ring empty.
  for (;;) {
    GnssTesrikBinary_Pass();
    // Asleep until a writer appended: no wake-up without bytes.
    pthread_cond_wait(&OemRingFilled, &mut_TesrikBinary);
  }
  // Push and pop are macros that open and close one block, so this line must stay although the
  // loop above has no exit.
  pthread_cleanup_pop(1);
  return nullptr;
}

void* GnssCorsMainProcess_Thread(void*) {
  Vandra_Bridge_Signal_Block();
  CorsMainProcessThread();
  return nullptr;
}

namespace {
// The fetch thread reads this block for its whole life; it is rewritten only
// while no fetch thread runs.
NtripClientUsr SourceTableClient{};
}  // namespace

void GnssTCPManage_Pass() {
  NtripClientUsr client{};
  FirmwareReadCorsNtripClientUsr(&client);
  const int request = FirmwareReadNtripGetSourceTableFlag();
  // Request 1 starts a fetch only while no handle is held. If the creation fails the handle stays
  // 0, and the next pass tries again as long as the request is still 1.
  if (request == 1 && ntrip_client_thread == 0) {
    // The thread outlives this pass, so it gets the static copy; a pointer to the local `client`
    // would dangle.
    SourceTableClient = client;
    pthread_t fetch = 0;
    if (pthread_create(&fetch, nullptr, NtripClientRecv_Thread, &SourceTableClient) == 0)
      ntrip_client_thread = fetch;
    else
      VLOG_ERROR("Source-table fetch not started");
  } else if (request == 4 && ntrip_client_thread != 0) {
    // The fetch thread is stopped first; only then is request 4 replaced by 2.
    DestroyNtripClientThread();
    FirmwareSetNtripGetSourceTableFlag(2);
  }
}

void* GnssTCPManage_Thread(void*) {
  Vandra_Bridge_Signal_Block();
  ntrip_client_thread = 0;
  FirmwareResetAllCorsEthLinkState();
  // A write to a closed socket fails with an error instead of ending the
  // station.
  signal(SIGPIPE, SIG_IGN);
  for (;;) {
    GnssTCPManage_Pass();
    Pause(1);
  }
  return nullptr;
}

bool MailBlockStartsAlerts(const MailServiceConfig& block) {
  // Needs the service enabled, at least one alert bit chosen, a sender and at least one of the
  // three recipients.
  return block.Enable != 0 && block.MailContent != 0 && !IsBlank(block.MailFrom[0]) &&
         (!IsBlank(block.Mail2Usr1[0]) || !IsBlank(block.Mail2Usr2[0]) || !IsBlank(block.Mail2Usr3[0]));
}

namespace {
// The running alert thread's settings; rewritten only under mut_MailConfig.
MailServiceConfig MailThreadSettings{};
}  // namespace

void CorsNetServiceManage_Pass(MailServiceConfig& previous) {
  MailServiceConfig current{};
  FirmwareReadCorsMailServiceConfig(&current);
  // Compares whole records byte for byte, so even a change behind a text's terminator counts as
  // one.
  if (std::memcmp(&current, &previous, sizeof current) == 0) return;
  if (MailBlockStartsAlerts(current) && MailThreadID == 0) {
    pthread_mutex_lock(&mut_MailConfig);
    MailThreadSettings = current;
    pthread_mutex_unlock(&mut_MailConfig);
    pthread_t mail = 0;
    if (pthread_create(&mail, nullptr, MailService_Thread, &MailThreadSettings) == 0)
      MailThreadID = mail;
    else
      VLOG_ERROR("E-mail alerts not started");
  } else if (current.Enable == 0 && MailThreadID != 0) {
    // Blocks until the thread has ended, then MailThreadID is 0 and a later record can start
    // alerts again. A thread that ended by itself, for instance over a sender without '@', keeps
    // its handle until a record with Enable 0 brings it here.
    DestroyMailServiceThread();
  }
  // Also reached when the thread could not be created, so the next attempt comes with the next
  // change of the record.
  previous = current;
}

void* CorsNetServiceManage_Thread(void*) {
  Vandra_Bridge_Signal_Block();
  MailThreadID = 0;
  // The alert thread adds its own start wait, so with the default waits alerts are first collected
  // after about 40 + 40 + 1 = 81 s.
  Pause(40);
  // All zero, so a record that is already configured differs on the first pass and starts the
  // alerts without being edited.
  MailServiceConfig previous{};
  for (;;) {
    CorsNetServiceManage_Pass(previous);
    Pause(5);
  }
  return nullptr;
}

void* NetConfigManage_Thread(void*) {
  Vandra_Bridge_Signal_Block();
  // The dial file is rewritten before pppd is killed and the script run again, so the new
  // connection starts from the new file. The lock and run folders are emptied in between, while no
  // pppd should be using them.
  Datacall_RewritePPPDialConfigFile();
  SystemCommand::Exec("killall pppd");
  EmptyUnderRoot("/var/lock");
  EmptyUnderRoot("/var/run");
  Pause(1);
  StartDialScript(true);
  Pause(25);
  Datacall_ChangeBaut460800To115200();
  Datacall_ReadCSQ();
  PPPDialConfig previous{};
  for (;;) {
    Pause(Datacall_Waits.tick);
    PPPDialConfig current{};
    FirmwareReadCorsPPPDialConfig(&current);
    if (std::memcmp(&current, &previous, sizeof current) != 0) {
      Datacall_ConfigChange();
      previous = current;
    }
    // Runs on every tick, whether or not the settings changed.
    Datacall_State_Refresh_Timer_ExpireEvent();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The network loop
// ---------------------------------------------------------------------------

NetConfigManage_State NetConfigManage_Begin() {
  NetConfigManage_State state;
  // The record as it stands becomes the baseline, so only later changes reach the interface.
  FirmwareReadCorsLocalNet6Config(&state.previousV6);
  return state;
}

void NetConfigManage_Pass(NetConfigManage_State& state) {
  if (FirmwareReadCorsIsAutoGetIP() != 1) {
    // Arms the request again: switching automatic addressing off and on fetches a new lease. While
    // it stays on, dhcpDone limits it to one success, and a failed attempt is repeated on the next
    // pass.
    state.dhcpDone = 0;
  } else if (state.dhcpDone == 0) {
    const bool t860 = VandraBridge_isT860Pro() != 0;
    if ((t860 ? AutoGetIPAddr_T860() : AutoGetIPAddr()) == 0) {
      // The lease is on eth1 on the newer model.
      if (t860)
        GetNetConfigInfoOf("eth1");
      else
        GetNetConfigInfo();
      state.dhcpDone = 1;
    }
  }

  LocalNet6Config current{};
  FirmwareReadCorsLocalNet6Config(&current);
  if (JudgeWetherLocalNetV6ConfigChange(&state.previousV6, &current) != 0) {
    // The old address goes first with code 1, then the new one with code 2, each with its own
    // prefix length. previousV6 must hold the old address until then, so it is updated last.
    SetNet6ConfigIPAddr(&state.previousV6, 1, state.previousV6.MaskLen);
    SetNet6ConfigIPAddr(&current, 2, current.MaskLen);
    // A gateway whose first element is 0 counts as unset, and no gateway call is made.
    if (current.GateWay[0] != 0) SetNet6ConfigGateWay(current.GateWay);
    state.previousV6 = current;
  }
}

void NetConfigManage() {
  NetConfigManage_State state = NetConfigManage_Begin();
  for (;;) {
    NetConfigManage_Pass(state);
    Pause(5);
  }
}

// ---------------------------------------------------------------------------
// Routines nothing in the station calls
// ---------------------------------------------------------------------------

void Init_IPv6() {
  LocalNet6Config block{};
  FirmwareReadCorsLocalNet6Config(&block);
  char text[64] = {};
  unsigned char prefix = 0;
  // From here the record wins when it has an address: a different live address is replaced by it.
  // When the record has none, the live address is stored in it instead.
  const bool hasLive = net_get_ipv6_ifaddr(0, "eth0", text, sizeof text, &prefix, 1) == 0;
  LocalNet6Config live{};
  if (hasLive) ReplaceDColon(text, live.IPV6Addr);
  live.MaskLen = prefix;
  bool blockHasAddress = false;
  // One non-zero group is enough; only an all-zero address counts as none.
  for (uint16_t group : block.IPV6Addr) blockHasAddress = blockHasAddress || group != 0;
  if (blockHasAddress) {
    if (!hasLive || std::memcmp(live.IPV6Addr, block.IPV6Addr, sizeof block.IPV6Addr) != 0) {
      if (hasLive) SetNet6ConfigIPAddr(&live, 1, live.MaskLen);
      SetNet6ConfigIPAddr(&block, 2, block.MaskLen);
    }
  } else if (hasLive) {
    // Only the address and prefix length are overwritten; the other fields go back as they were
    // read.
    std::memcpy(block.IPV6Addr, live.IPV6Addr, sizeof block.IPV6Addr);
    block.MaskLen = live.MaskLen;
    FirmwareSetCorsLocalNet6Config(&block);
  }
}

void Init_Java() {
  Vandra_Bridge_Init_Java();
  Pause(3);
}

void ShutdownServer() {}
