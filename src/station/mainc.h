#pragma once
// The start of the older code base. The start-up wiring runs main_c once, on
// a detached thread of its own, after every module is built and published:
// it stops stale daemons, offers the SD card to a USB host, powers the board
// line (GPIO 14), runs the three one-shot initialisation threads and waits
// for them, starts the long-running threads of the older code base (the OEM
// reply drain, the panel receive loop, the station control loop, the
// source-table manager, the firmware upload, the e-mail manager and, on the
// older model, the dial-up manager), sets the FTP tree's permissions, and
// then stays in the 5 s network loop (DHCP, IPv6) for the life of the
// process.
//
// Threads: every thread started here blocks the signals the event loop reads
// first (Vandra_Bridge_Signal_Block), is started with a 4 MiB stack and is
// never joined or cancelled, except by the firmware upload (CleanDirtyData).
// They share the configuration and monitor records without locks, as the
// whole station does. The managers' pass functions are the bodies of their
// loops, one round each; tests drive them directly.
//
// Every path handed to the shell or another program goes through the system
// root. Values from the records reach a shell line only in checked forms.

#include <pthread.h>

#include <cstdint>
#include <string>

#include "shm.h"

// 1 on the newer model (the Wi-Fi driver's module file is present), 0 on the
// older one; set by main_c before any thread starts.
extern int T860Pro_Device_Flag;

// The long-running threads' handles, in start order (0: not started):
// drain, panel receive, control loop, source-table manager, firmware upload,
// e-mail manager, dial-up manager; the last slot stays 0.
constexpr int MainC_ThreadSlots = 8;
extern pthread_t thread[MainC_ThreadSlots];

// The Wi-Fi driver's kernel module (WifiDriverModuleFile), whose presence
// marks the newer model.
extern const char* const MainC_WifiModuleFile;

// Every wait of this file (seconds) goes through this; null sleeps for real.
// Tests shorten the waits before anything starts.
extern void (*MainC_Sleep)(double seconds);

// The start; the arguments are not used. Never returns.
void main_c(int argc, char** argv);

// The pieces of main_c, in its order.
// Seeds rand, stops stale daemons, decides the model, loads the USB
// mass-storage gadget and, on the older model, starts the dial-up script and
// empties the lock and run folders under the system root; then waits 1 s.
void MainC_PrepareHost();
// GPIO line 14 (sysfs naming "pioA14"): export, output, high, then 2 s.
void MainC_PowerLine();
// Starts Init_pppd, Init_Panel and Init_Log_Message in this order and joins
// all three.
void MainC_RunInitThreads();
// Starts the long-running threads into `thread` (and the upload's handles).
void MainC_StartThreads();
// FTP login mode 0: the tree "/brimlab/test/pub" for its owner and group
// only (the FTP service's); 1: readable by all, writable by its owner; any
// other mode changes nothing.
void MainC_SetFtpPermissions();

// The mutexes of the older code base (uart.h) are statically initialised
// with default attributes before anything runs. Initialising one again
// while the event loop's reply path may hold it would be undefined, so this
// only keeps the start's order; it touches none of them.
void Init_mutex();

// pthread_join(handle) unless handle is 0 (then 0); the join's result.
int Thread_Join(pthread_t handle);
// Joins the eight slots of `thread` (zero handles skipped).
void wait_thread();

// One-shot thread bodies; each returns when done. Init_Log_Message sends the
// board "set atom off" and "set ppp off".
void* Init_pppd(void* unused = nullptr);
void* Init_Panel(void* unused = nullptr);
void* Init_Log_Message(void* unused = nullptr);

// Long-running thread bodies.
void* GnssTesrikBinary_thread(void* unused = nullptr);
void* GnssCorsMainProcess_Thread(void* unused = nullptr);
void* GnssTCPManage_Thread(void* unused = nullptr);
void* CorsNetServiceManage_Thread(void* unused = nullptr);
void* NetConfigManage_Thread(void* unused = nullptr);

// One round of the OEM reply drain: consumes every byte the ring holds
// (true when there was one). The caller holds mut_TesrikBinary; the drain
// thread runs a round each time a writer signals OemRingFilled and sleeps
// in between.
bool GnssTesrikBinary_Pass();

// One round of the source-table manager: request byte 1 and no fetch
// thread: start one; byte 4 and a fetch thread: end it and write 2.
void GnssTCPManage_Pass();

// One round of the e-mail manager against its previous copy of the mail
// block (all zero at first).
void CorsNetServiceManage_Pass(MailServiceConfig& previous);
// Whether a mail block may start the alert thread: enabled, an alert mask,
// a sender and at least one recipient whose first character is neither a
// blank nor the end of the text.
bool MailBlockStartsAlerts(const MailServiceConfig& block);

// The network loop's memory between passes.
struct NetConfigManage_State {
  LocalNet6Config previousV6{};
  int dhcpDone = 0;
};
// The state before the first pass: the record's IPv6 block, no DHCP.
NetConfigManage_State NetConfigManage_Begin();
// One pass without its 5 s wait: DHCP, IPv6.
void NetConfigManage_Pass(NetConfigManage_State& state);
// The network loop; never returns.
void NetConfigManage();

// Reconciles eth0's IPv6 address with the record's block once (nothing in
// the station calls it).
void Init_IPv6();
// The web application's start as the older code base did it: install and
// start, then 3 s (nothing in the station calls it).
void Init_Java();
// Does nothing.
void ShutdownServer();
