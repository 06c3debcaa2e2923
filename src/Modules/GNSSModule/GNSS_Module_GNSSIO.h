#pragma once
// The board link: the only writer to the OEM board's port. The board port
// takes either commands ("compass" input mode, in which the board answers)
// or corrections ("auto" input mode, in which it answers nothing), so a tick
// (1 s on the board) drives a small state machine: probe until the board
// answers its VERSION request, send queued commands one per tick in command
// mode, switch to data mode to deliver pending corrections. Received chunks
// go to the module's receive path.
//
// While corrections flow, a command reaches the board within moments (a
// tick at most, queued from another thread): the board acknowledges each
// mode switch, and that answer settles the mode at once (a board that does
// not answer is waited for as before), each command's reply brings the
// next, and the switch back follows the last reply. Corrections written in data mode end at an RTCM 3 frame
// boundary: a frame whose rest is still to come waits in the pending
// buffer, so no command lands inside a frame, and what comes meanwhile
// waits there too (bounded), then goes out in order.
//
// A reply counts only as the answer to a line the link wrote: the link
// keeps count of the answers it is owed. What comes beyond them (a reply
// repeated by a board in a fault, a VERSION nobody asked for, the
// station's own lines echoed back by the port) moves neither the state nor
// the tick and is no sign of life, so such a board is probed and set up no
// faster than its answers to the probe allow; those replies are logged
// within the module's reply budget. A probe the link wrote again before
// the board answered the last one gives that one up: its late answers
// (a board held back with the probes piling up in its port) move nothing
// either, but they are no fault, and only the console shows them.
//
// The board away: a port that hangs up or fails (a USB-serial board that
// re-enumerates after a reset, a cable pulled) is closed and opened again
// every few seconds, quietly, until a board answers on it, which is then
// set up as at a start; a board that does not answer its probe is probed
// every tick, quietly after the first. Either is said once when it begins
// and once when the board answers again, with a count of the probes and
// attempts in between at most once a minute (the module's awayLog), so a
// board away for hours costs a line a minute, not four a tick. Only a
// character device is taken for the port: a regular file written on the
// device's name while it was away is said once and tried again like a
// port that is gone. A port whose probes go unanswered as long as the
// link ever waits for the board is let go of and opened again by its path,
// so that a device replaced under the same name, or a board reset to its
// first rate, is found again.
//
// A repeat set-up (a board back from a reset or on a port opened again)
// replaces whatever of an earlier set-up still waits, saves no settings
// (none changed), and its lines, their replies and the state lines around
// them go to level 200: a reconnect costs the log files the lines of the
// board away, not a line per command. A port lost again within a minute of
// the loss said last is counted, its return with it, in one line a minute.
//
// No probe is written while the port still holds unsent bytes (a serial
// port held back by its board says what its driver still holds). A port
// that takes everything and says nothing (a pseudo-terminal) can still
// hand a held board a pile of probes: the board then answers them all at
// once, and the link gives those late answers a tick to come before its
// set-up goes out, a line per answer.
//
// GNSSUart runs over the serial port (the station's "/dev/ttyS3", board port
// COM2); GNSSUSB over the USB bulk device.
//
// Commands typed by peers of the raw data channels wait in a queue of their
// own (GNSS_PeerLines), behind every command of the station (REST, log
// negotiation, start-up, the bridge), bounded per address, per network and
// in all, and taken in turns by network and address; a line beyond the
// bounds is refused (or displaces a bigger flood's) and counted in the
// summary the tick logs once a minute.
//
// Ownership and threads: created by GNSS_Module::Init_Uart/Init_USB and
// never destroyed while the station runs. The tick, the receive path and
// the writes run on the event-loop thread. SendCommand and
// SetRecvPortStat(PortUpgrade) may come from other threads (the older code
// base); the queue, the pending corrections and the state are guarded by
// `lock`, and a write asked for off the loop thread is handed to the loop.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>

#include "GNSS_Module.h"
#include "GNSS_PeerLines.h"
#include "USB.h"
#include "Vandra_AsyncStream_IO.h"
#include "Vandra_AsyncStream_Timer.h"
#include "Vandra_AsyncStream_Uart.h"

namespace Vandra_Module {

class GNSS_Module::GNSSIO : public virtual Vandra::AsyncStream::IO {
 public:
  enum RecvPortStat : int32_t {
    PortInit = 0,     // link just started: probing for the board
    PortUnknown = 1,  // input mode just changed: polling for a VERSION reply
    PortData = 2,     // auto mode: corrections may be written
    PortCommand = 3,  // compass mode and answering: commands may be written
    PortUpgrade = 4,  // handed over to the board firmware upload
  };

  explicit GNSSIO(GNSS_Module* module);
  ~GNSSIO() override;
  GNSSIO(const GNSSIO&) = delete;
  GNSSIO& operator=(const GNSSIO&) = delete;

  // Opens the port and starts the tick.
  virtual void Init() = 0;

  // A received chunk: published raw, each byte to the receive path, then
  // emptied. A chunk above 99,999 bytes is dropped whole (published empty).
  void RecvEvent(std::string& chunk);
  void TimerExpireEvent(int count);
  // Switches the board port's input mode (see the tick). From another
  // thread only PortUpgrade is meaningful: the state changes at once and
  // the call returns once the loop has written the compass-mode command
  // (or after 2 s when the loop does not run).
  void SetRecvPortStat(RecvPortStat wanted);
  static std::string toString(RecvPortStat state);
  RecvPortStat GetRecvPortStat();

  // Logs and writes one command line at once.
  void Send(std::string line);
  // Logs and writes correction bytes at once.
  void Send_Data(std::string bytes);
  // Appends a line (ending in CR LF) to the command queue; in data mode, on
  // the loop's thread, the switch to command mode is written at once.
  void SendCommand(std::string line);
  // Removes the queued lines that begin with one of `prefixes` (peers'
  // lines aside); how many.
  std::size_t DropWaiting(std::initializer_list<const char*> prefixes);
  // Queues a command line (without its line end) of a peer at `address`
  // (numeric) behind the station's own commands: false, counted, when the
  // bounds of peerLines refuse it. A line within the module's peer log
  // budget is logged, with `from` as the tag, as are its write and the
  // board's reply; the others only count. Event-loop thread.
  bool SendPeerCommand(const std::string& address, const std::string& text, const std::string& from);
  // Peers' lines waiting for the board (any thread).
  std::size_t PeerLinesWaiting();
  // The level of the log line of the board's reply at hand: 300, 200 for
  // the answer to a line of a repeat set-up, 0 for one to a peer line
  // written without a log line (then the reply goes unlogged as well).
  int TakeReplyLevel();
  // While on, the lines queued from the loop thread are a repeat set-up's
  // (logged at level 200 as they are written and answered).
  void QueueRoutine(bool on) { queueRoutine = on; }
  // Appends corrections to the pending buffer; in data mode what ends at a
  // frame boundary is written at once, in command mode with nothing else
  // to send the switch to data mode is. Beyond `pendingLimit` bytes the
  // oldest whole RTCM 3 frames go. Event-loop thread.
  void SendData(std::string bytes);
  // How many of `bytes` end at a frame boundary: all but a trailing RTCM 3
  // frame whose rest is still to come.
  static std::size_t WholeFrames(const std::string& bytes);

  // Receive-path hooks (loop thread). The board answers each line it is
  // sent once: a version request with its VERSION reply, any other line
  // with a command reply. What the reply at hand is: the answer to a line
  // the link waits for (then no longer owed), a late answer to a line it
  // gave up waiting for, or a stray answering nothing (a board repeating
  // itself, a line looped back). Only an answer moves anything.
  enum Reply { Answer, Late, Stray };
  Reply ReplyToCommand();
  Reply ReplyToVersionRequest();
  // An answering VERSION reply: moves PortInit and PortUnknown to
  // PortCommand; true when it did.
  bool VersionReplied();
  // An answering command reply: it settles a mode switch the link waits
  // for, and in command or data mode the next tick follows at once.
  void CommandReplied();
  // Any completed frame, or an answer: the board is alive.
  void FrameArrived() { silentTicks = 0; }
  // Back to probing (a board taken for reset). What the board owes is
  // given up: a board only held back still answers it, late.
  void Reprobe();

  // Why the board is away.
  enum class Away { No, Silent, PortGone };
  // The board is away from now on: its probes and the attempts to open its
  // port are counted, in a line at most once a minute, until it answers.
  // The caller has said why.
  void BeginAway(Away why);
  // The port hung up, failed or cannot be opened (`what` says which): it
  // is closed, said once, and opened again every few seconds until a
  // board answers on it; the board that answers is set up as at a start.
  void PortLost(const char* what);

  GNSS_Module* module;
  Vandra::V2::AsyncStream::Timer timer;
  // Read per received byte without the lock; changed under it.
  std::atomic<RecvPortStat> recvPortStat{PortInit};
  int tickCount = 0;
  // The mode the last mode command asked for while the board's answer to
  // it is awaited (PortUnknown: none).
  RecvPortStat awaitedMode = PortUnknown;
  std::deque<std::string> commandQueue;
  GNSS_PeerLines peerLines;       // peers' lines, with their bounds
  std::size_t peerRefused = 0;    // refused since the last summary
  std::size_t peerDisplaced = 0;  // given up for other peers' lines since then
  // Peers' lines written to the board since the start (any thread reads it).
  std::atomic<std::size_t> peerLinesWritten{0};
  std::string pendingData;
  // Bound of pendingData: about 30 s of a busy correction stream.
  std::size_t pendingLimit = 256 * 1024;
  std::size_t pendingDropped = 0;  // bytes dropped since the last delivery
  // Ticks since the board last sent a complete frame or was sent a queued
  // command (loop thread only).
  int silentTicks = 0;
  // Command replies the board owes for the lines written, and whether a
  // version request waits for its VERSION reply (loop thread only). A
  // board that leaves lines unanswered (in data mode, or a line lost on
  // the wire) leaves at most kMostOwed of them, so a flood of replies
  // finds no more credit than that.
  int repliesOwed = 0;
  bool versionOwed = false;
  static constexpr int kMostOwed = 32;
  // Replies to lines given up waiting for (the probes written again, the
  // lines of a board taken for reset): late when they come. Bounded well
  // above the probes a port holds when nobody reads it (a pty takes about
  // three hundred; the link writes no probe behind one the port has not
  // taken).
  int versionsGivenUp = 0;
  int repliesGivenUp = 0;
  static constexpr int kMostGivenUp = 1024;

  // The board away, and what the link did meanwhile (loop thread only).
  Away away = Away::No;
  double awaySince = 0;          // on the clock of the module's awayLog
  std::size_t awayProbes = 0;    // probes written while away
  std::size_t awayOpens = 0;     // attempts to open the port while away
  std::size_t countedProbes = 0;  // the same since the last count line
  std::size_t countedOpens = 0;
  // Probes written since the link last started probing.
  int probesUnanswered = 0;
  // Whether the port's path was said to be no device in this stretch away.
  bool toldRefused = false;
  // A port that flaps: when its loss was last said (awayLog's clock), the
  // losses since not said one by one, and whether this stretch away is one.
  bool lostSaid = false;
  double lostSaidAt = 0;
  std::size_t flaps = 0;
  bool quietAway = false;
  // Came up answering a probe given up before: late answers to the others
  // may still come, and until the next tick no reply brings a command.
  bool settling = false;
  // Ticks until the next attempt to open a port that is gone.
  int reopenWait = 0;
  // Guards recvPortStat, tickCount, commandQueue, pendingData, peerLines
  // and its counts.
  std::mutex lock;

 protected:
  // Binds, sets (tick period, not aligned, first expiry at once, periodic)
  // and opens the tick.
  void StartTick();
  // Writes a line without a log line, owing its answer when it went out.
  void SendQuiet(const std::string& line);

  // The port, as the stream under the link has it. Open unless it hung
  // up, failed or could not be opened.
  virtual bool PortOpen() { return true; }
  // Opens the port again, as at a start, without a log line: true when
  // it is open.
  virtual bool ReopenPort() { return PortOpen(); }
  // Bytes written that the port has not sent yet.
  virtual std::size_t Unwritten() { return 0; }
  // What the port's path is when the last attempt to open it found no
  // device there ("a regular file"); empty otherwise.
  virtual std::string OpenRefused() { return ""; }
  // The port's name for the log.
  virtual std::string PortPath() { return name; }

 private:
  // The state switch with `lock` held; a line to write lands in `line`.
  // `level`: of the line that says the state is already the wanted one.
  void SwitchLocked(RecvPortStat wanted, std::string& line, int level = 300);
  // With `lock` held in data mode: the pending corrections that end at a
  // frame boundary, taken out of the buffer.
  std::string TakeWholeFrames();
  void CapPending();
  // Once a minute at most: how many peer lines went unlogged or refused.
  void PeerSummary();
  // Once a minute at most: how many replies that answered nothing went
  // unlogged.
  void ReplySummary();
  // A line is on its way to the board: its answer is owed.
  void Owe(const std::string& line);
  // The board is taken to answer nothing of what it was sent so far.
  void ForgetOwed();
  // The answers owed so far will come late, if at all.
  void GiveUpOwed();
  // The probe of a tick in PortInit: the port opened again when it is
  // gone or its probes went unanswered too long, then the three probe
  // lines, logged unless the board is away.
  void Probe();
  // One quiet attempt to open the port again, counted; true when it is
  // open. A path that is no device is said once a stretch away.
  bool TryReopen();
  // The port could not be opened (again): PortLost, saying why.
  void PortUnusable();
  // The count line of the board away, when one is due.
  void AwayCount();
  // The board answers: says so when it was away.
  void Back();
  // The count of the losses not said one by one, when a minute has passed
  // since the one said (or `now`, before the next is said).
  void FlapCount(bool now);
  // The level of the reply to the last line written (loop thread).
  int replyLevel = 300;
  // Answers still owed to the probe that a board back from away answered.
  int quietAnswers = 0;
  bool queueRoutine = false;  // loop thread
  // The queued lines of a repeat set-up, by text (under `lock`).
  std::multiset<std::string> routineLines;
  std::string VersionRequest() const;
  std::string CompassCommand() const;
  std::string AutoCommand() const;
};

class GNSS_Module::GNSSUart : public GNSS_Module::GNSSIO, public Vandra::AsyncStream::Uart {
 public:
  GNSSUart(GNSS_Module* module, std::string device, int baud);
  // Opens the port, announces the target rate at each probe rate (115200,
  // 460800, 921600, 9600), reopens at the target rate and starts the tick.
  void Init() override;
  void RecvEvent(std::string& buffer) override;
  // End of data or an error on a read, a hang-up or an error event: the
  // port is closed and the link opens it again.
  void EPOLLIN_Event() override;
  void EPOLLHUP_Event() override;
  void EPOLLERR_Event() override;

  int targetBaud;

 protected:
  bool PortOpen() override { return opened; }
  bool ReopenPort() override;
  std::size_t Unwritten() override { return Unsent(); }
  std::string OpenRefused() override { return open_refused; }
  std::string PortPath() override { return device; }

 private:
  // Init's opening: the rate announcements, logged or not.
  void OpenAtEveryRate(bool logged);
};

class GNSS_Module::GNSSUSB : public GNSS_Module::GNSSIO, public Vandra_Module::USB::Device {
 public:
  GNSSUSB(GNSS_Module* module, int vendorId, int productId);
  GNSSUSB(GNSS_Module* module, int vendorId, int productId, USB::Backend& backend);
  void Init() override;
};

}  // namespace Vandra_Module
