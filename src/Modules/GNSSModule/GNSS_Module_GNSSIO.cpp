#include "GNSS_Module_GNSSIO.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include "Vandra_Logger.h"
#include "Vandra_Utilities_Calc.h"

namespace Vandra_Module {

using Vandra::AsyncStream::IO;

namespace {

constexpr std::size_t kLongestChunk = 99999;
constexpr int kUnknownTicks = 30;  // a silent board is taken to be in data mode after 31 ticks

// The RTCM 3 frame that may start at `at`: its whole length, 0 when none
// can start there. A message number below 1001 (or a payload too short to
// hold one) is no frame of a correction stream.
std::size_t Rtcm3Length(const std::string& bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  const std::size_t left = bytes.size() - at;
  if (left < 1 || p[0] != 0xD3) return 0;
  if (left < 2) return 6;  // not known yet: at least a header and a CRC
  if ((p[1] & 0xFC) != 0) return 0;
  if (left < 3) return 6;
  const std::size_t payload = ((p[1] & 3u) << 8) | p[2];
  if (payload < 2) return 0;
  if (left >= 5 && ((static_cast<unsigned>(p[3]) << 4) | (p[4] >> 4)) < 1001) return 0;
  return payload + 6u;
}

// Length of the RTCM 3 frame verified at `at`, 0 when none starts there.
std::size_t Rtcm3FrameAt(const std::string& bytes, std::size_t at) {
  const std::size_t total = Rtcm3Length(bytes, at);
  if (total == 0 || at + total > bytes.size()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  return Vandra::Utilities_Calc::CalculateCRC24(p, static_cast<unsigned>(total)) == 0 ? total : 0;
}

}  // namespace

// ---- GNSSIO ----

GNSS_Module::GNSSIO::GNSSIO(GNSS_Module* owner) : module(owner) {}

GNSS_Module::GNSSIO::~GNSSIO() { timer.close(); }

std::string GNSS_Module::GNSSIO::VersionRequest() const { return "log " + module->PortName + " version\r\n"; }
std::string GNSS_Module::GNSSIO::CompassCommand() const {
  return "interfacemode " + module->PortName + " compass compass on\r\n";
}
std::string GNSS_Module::GNSSIO::AutoCommand() const {
  return "interfacemode " + module->PortName + " auto auto on\r\n";
}

std::string GNSS_Module::GNSSIO::toString(RecvPortStat state) {
  switch (state) {
    case PortInit: return "初始化";
    case PortUnknown: return "未知";
    case PortData: return "差分口";
    case PortCommand: return "指令口";
    case PortUpgrade: return "升级口";
  }
  return "错误";
}

GNSS_Module::GNSSIO::RecvPortStat GNSS_Module::GNSSIO::GetRecvPortStat() {
  std::lock_guard<std::mutex> guard(lock);
  return recvPortStat;
}

void GNSS_Module::GNSSIO::StartTick() {
  timer.SetName(name + "Tick");
  timer.ExpireEvent_Callback = [this](int count) { TimerExpireEvent(count); };
  timer.Set(module->LinkTickSeconds, false, true, true);
  timer.open();
}

void GNSS_Module::GNSSIO::Send(std::string line) {
  VLOG_300("GNSS", "Send to GNSSModlue: %s", line.c_str());
  Owe(line);
  write(std::move(line));
}

void GNSS_Module::GNSSIO::SendQuiet(const std::string& line) {
  if (write(line) >= 0) Owe(line);
}

void GNSS_Module::GNSSIO::Owe(const std::string& line) {
  if (line == VersionRequest())
    versionOwed = true;
  else if (repliesOwed < kMostOwed)
    ++repliesOwed;
}

void GNSS_Module::GNSSIO::ForgetOwed() {
  repliesOwed = 0;
  versionOwed = false;
  repliesGivenUp = 0;
  versionsGivenUp = 0;
}

void GNSS_Module::GNSSIO::GiveUpOwed() {
  if (versionOwed) versionsGivenUp = std::min(versionsGivenUp + 1, kMostGivenUp);
  repliesGivenUp = std::min(repliesGivenUp + repliesOwed, 2 * kMostGivenUp);
  versionOwed = false;
  repliesOwed = 0;
}

GNSS_Module::GNSSIO::Reply GNSS_Module::GNSSIO::ReplyToCommand() {
  if (repliesOwed > 0) {
    --repliesOwed;
    return Answer;
  }
  if (repliesGivenUp > 0) {
    --repliesGivenUp;
    return Late;
  }
  return Stray;
}

GNSS_Module::GNSSIO::Reply GNSS_Module::GNSSIO::ReplyToVersionRequest() {
  // Whichever probe it answers, the board hears the link and takes
  // commands: the first VERSION reply is the answer.
  if (versionOwed) {
    versionOwed = false;
    return Answer;
  }
  if (versionsGivenUp > 0) {
    --versionsGivenUp;
    return Late;
  }
  return Stray;
}

void GNSS_Module::GNSSIO::Send_Data(std::string bytes) {
  VLOG_200("", "Send %d Bytes to GNSSModlue", static_cast<int>(bytes.size()));
  write(std::move(bytes));
}

void GNSS_Module::GNSSIO::SendCommand(std::string line) {
  std::string mode;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (epoll != nullptr && epoll->InLoopThread() && queueRoutine) routineLines.insert(line);
    commandQueue.push_back(std::move(line));
    // While corrections flow, the loop's own callers switch the port at
    // once rather than at the next tick; other threads' lines wait for it.
    if (recvPortStat == PortData && epoll != nullptr && epoll->InLoopThread()) SwitchLocked(PortCommand, mode);
  }
  if (!mode.empty()) Send(std::move(mode));
}

std::size_t GNSS_Module::GNSSIO::DropWaiting(std::initializer_list<const char*> prefixes) {
  std::lock_guard<std::mutex> guard(lock);
  const auto before = commandQueue.size();
  commandQueue.erase(std::remove_if(commandQueue.begin(), commandQueue.end(),
                                    [&](const std::string& line) {
                                      for (const char* p : prefixes) {
                                        if (line.rfind(p, 0) != 0) continue;
                                        const auto routine = routineLines.find(line);
                                        if (routine != routineLines.end()) routineLines.erase(routine);
                                        return true;
                                      }
                                      return false;
                                    }),
                     commandQueue.end());
  return before - commandQueue.size();
}

bool GNSS_Module::GNSSIO::SendPeerCommand(const std::string& address, const std::string& text,
                                          const std::string& from) {
  bool logged = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    GNSS_PeerLines::Line displaced;
    bool displacedAny = false;
    GNSS_PeerLines::Line* queued = peerLines.Push(address, text, displaced, displacedAny);
    if (displacedAny) {
      ++peerDisplaced;
      module->peerLog.Hold();
    }
    if (queued == nullptr) {
      ++peerRefused;
      module->peerLog.Hold();
      return false;
    }
    logged = queued->logged = module->peerLog.Take();
  }
  if (logged) VLOG_300(from, "Command from peer to the board: %s", text.c_str());
  return true;
}

std::size_t GNSS_Module::GNSSIO::PeerLinesWaiting() {
  std::lock_guard<std::mutex> guard(lock);
  return peerLines.size();
}

int GNSS_Module::GNSSIO::TakeReplyLevel() {
  // The answers to the probe of a board away, written without a log line.
  if (quietAnswers > 0) {
    --quietAnswers;
    return 200;
  }
  if (away != Away::No && GetRecvPortStat() == PortInit) return 200;
  const int level = replyLevel;
  replyLevel = 300;
  return level;
}

void GNSS_Module::GNSSIO::ReplySummary() {
  if (const std::size_t held = module->replyLog.Held())
    VLOG_WARNING("Board link: %zu replies of the board that answered no command were not logged one by one", held);
}

void GNSS_Module::GNSSIO::PeerSummary() {
  const std::size_t held = module->peerLog.Held();
  if (held == 0) return;
  std::size_t refused = 0;
  std::size_t displaced = 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    refused = peerRefused;
    displaced = peerDisplaced;
    peerRefused = 0;
    peerDisplaced = 0;
  }
  VLOG_WARNING("Board link: %zu lines of data-channel peers not logged one by one; %zu of them refused and %zu "
               "given up for other peers' lines, beyond %zu waiting for the board (%zu from one network, %zu from "
               "one address)",
               held, refused, displaced, peerLines.totalMax, peerLines.networkMax, peerLines.addressMax);
}

std::size_t GNSS_Module::GNSSIO::WholeFrames(const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t total = Rtcm3Length(bytes, at);
    if (total == 0) {
      ++at;  // a byte of no frame: it goes as it is
    } else if (at + total > bytes.size()) {
      return at;  // its rest is still to come
    } else {
      at += Rtcm3FrameAt(bytes, at) == total ? total : 1;
    }
  }
  return at;
}

std::string GNSS_Module::GNSSIO::TakeWholeFrames() {
  const std::size_t whole = WholeFrames(pendingData);
  std::string out = pendingData.substr(0, whole);
  pendingData.erase(0, whole);
  if (!out.empty() && pendingDropped != 0) {
    VLOG_WARNING("%d bytes of corrections were dropped while the board was not in data mode",
                 static_cast<int>(pendingDropped));
    pendingDropped = 0;
  }
  return out;
}

void GNSS_Module::GNSSIO::SendData(std::string bytes) {
  std::string now;
  std::string line;
  {
    std::lock_guard<std::mutex> guard(lock);
    pendingData += bytes;
    if (recvPortStat == PortData) {
      now = TakeWholeFrames();
    } else if (recvPortStat == PortCommand && commandQueue.empty() && peerLines.empty()) {
      // Nothing else for the board: no need to wait for the tick.
      SwitchLocked(PortData, line);
    }
    if (pendingData.size() > pendingLimit) CapPending();
  }
  if (!line.empty()) Send(std::move(line));
  if (!now.empty()) Send_Data(std::move(now));
}

void GNSS_Module::GNSSIO::CapPending() {
  const std::size_t over = pendingData.size() - pendingLimit;
  // Cut in front of the first whole RTCM 3 frame past the excess, so the
  // board never gets a frame without its head; other formats are cut at the
  // excess itself.
  std::size_t cut = over;
  for (std::size_t at = over; at < pendingData.size(); ++at) {
    if (Rtcm3FrameAt(pendingData, at) != 0) {
      cut = at;
      break;
    }
  }
  if (pendingDropped == 0)
    VLOG_WARNING("Board not in data mode: pending corrections above %d bytes, dropping the oldest",
                 static_cast<int>(pendingLimit));
  pendingDropped += cut;
  pendingData.erase(0, cut);
}

void GNSS_Module::GNSSIO::RecvEvent(std::string& chunk) {
  if (chunk.size() > kLongestChunk) chunk.clear();
  module->RawPublisher.Publish(chunk);
  module->Decode_Optimized(chunk.data(), chunk.size());
  chunk.clear();
}

void GNSS_Module::GNSSIO::SwitchLocked(RecvPortStat wanted, std::string& line, int level) {
  if (recvPortStat == wanted || (recvPortStat == PortUpgrade && wanted != PortUpgrade)) {
    if (level >= 300)
      VLOG_300("GNSS", "串口状态 当前 %s", toString(recvPortStat).c_str());
    else
      VLOG_200("GNSS", "串口状态 当前 %s", toString(recvPortStat).c_str());
    return;
  }
  VLOG_300("GNSS", "串口状态 %s -> %s", toString(recvPortStat).c_str(), toString(wanted).c_str());
  if (wanted == PortUpgrade) {
    line = CompassCommand();
    recvPortStat = PortUpgrade;
  }
  // While the link waits for the board, a switch would only restart the wait.
  if (recvPortStat == PortUnknown) return;
  if (wanted == PortData && recvPortStat != PortData) {
    line = AutoCommand();
    recvPortStat = PortUnknown;
    awaitedMode = PortData;
    tickCount = 0;
  }
  if (wanted == PortCommand && recvPortStat != PortCommand) {
    line = CompassCommand();
    recvPortStat = PortUnknown;
    awaitedMode = PortCommand;
    tickCount = 0;
  }
  VLOG_300("GNSS", "串口状态 当前 %s", toString(recvPortStat).c_str());
}

void GNSS_Module::GNSSIO::SetRecvPortStat(RecvPortStat wanted) {
  std::string line;
  {
    std::lock_guard<std::mutex> guard(lock);
    SwitchLocked(wanted, line);
  }
  if (line.empty()) return;
  if (epoll->InLoopThread()) {
    Send(std::move(line));
    return;
  }
  // Another thread (the firmware upload) takes the port over next: the
  // command must be on the wire first, and only the loop writes the port.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> written = done->get_future();
  Vandra::V2::AsyncStream::Event::Creat([this, line, done] {
    Send(line);
    done->set_value();
  });
  if (written.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
    VLOG_WARNING("%s: the event loop did not write the mode command within 2 s", name.c_str());
}

void GNSS_Module::GNSSIO::TimerExpireEvent(int) {
  PeerSummary();
  ReplySummary();
  FlapCount(false);
  // A port closed under the link by some other way than the events that
  // report it.
  if (!PortOpen() && away != Away::PortGone) {
    const RecvPortStat state = GetRecvPortStat();
    if (state != PortInit && state != PortUpgrade) PortLost("closed");
  }
  std::string line;
  std::string data;
  bool probe = false;
  bool silent = false;
  int level = 300;  // of the line's log line: 200 for a repeat set-up's, 0 for a peer's not logged
  // The late answers to a pile of probes had a tick to come.
  settling = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    const RecvPortStat state = recvPortStat;
    if (state != PortInit && state != PortUpgrade && module->LongestLoggedInterval() > 0 &&
        ++silentTicks >= module->SilenceLimitTicks()) {
      silent = true;
    } else if (state == PortInit) {
      probe = true;
    } else if (state == PortUnknown) {
      if (tickCount % 5 == 0) line = VersionRequest();
      VLOG_300("GNSS", "串口状态 == 未知 Time:%d", tickCount);
      if (++tickCount > kUnknownTicks) {
        // Taken to be in data mode, the board answers nothing it was sent.
        recvPortStat = PortData;
        awaitedMode = PortUnknown;
        ForgetOwed();
      }
    } else if (state == PortData || state == PortCommand) {
      if (!commandQueue.empty() || !peerLines.empty()) {
        const auto routine = commandQueue.empty() ? routineLines.end() : routineLines.find(commandQueue.front());
        SwitchLocked(PortCommand, line, routine != routineLines.end() ? 200 : 300);
        if (recvPortStat == PortCommand) {
          // The station's own commands never wait behind peers' lines.
          if (!commandQueue.empty()) {
            line = commandQueue.front();
            commandQueue.pop_front();
            if (routine != routineLines.end()) {
              level = 200;
              routineLines.erase(routine);
            }
            // Marks of lines that left the queue some other way.
            if (commandQueue.empty()) routineLines.clear();
          } else {
            GNSS_PeerLines::Line next;
            peerLines.Pop(next);
            ++peerLinesWritten;
            line = std::move(next.text) + "\r\n";
            if (!next.logged) level = 0;
          }
          silentTicks = 0;  // give the board time to act on it
        }
      } else if (!pendingData.empty()) {
        // In data mode only a frame whose rest is still to come can wait.
        if (state != PortData) SwitchLocked(PortData, line);
        if (recvPortStat == PortData) data = TakeWholeFrames();
      }
    }
  }
  if (silent) {
    module->BoardSilent();
    return;
  }
  if (probe) {
    Probe();
    return;
  }
  if (!line.empty()) {
    replyLevel = level;
    if (level == 300) {
      Send(std::move(line));
    } else {
      if (level == 200) VLOG_200("GNSS", "Send to GNSSModlue: %s", line.c_str());
      Owe(line);
      write(std::move(line));
    }
  }
  if (!data.empty()) Send_Data(std::move(data));
}

bool GNSS_Module::GNSSIO::TryReopen() {
  ++awayOpens;
  ++countedOpens;
  module->awayLog.Hold();
  if (ReopenPort()) return true;
  // A port already gone says so here; one that goes now, in PortUnusable.
  const std::string refused = OpenRefused();
  if (!refused.empty() && !toldRefused && away == Away::PortGone) {
    toldRefused = true;
    VLOG_WARNING("Board port %s is %s, not a serial device: not taken for the board's port, trying again every %.0f s",
                 PortPath().c_str(), refused.c_str(), module->ReopenSeconds());
  }
  return false;
}

void GNSS_Module::GNSSIO::PortUnusable() {
  const std::string refused = OpenRefused();
  toldRefused = !refused.empty();
  PortLost(refused.empty() ? "cannot be opened" : ("is " + refused + ", not a serial device").c_str());
}

void GNSS_Module::GNSSIO::Probe() {
  // As long as the link ever waits for the board's answer: a sound board,
  // however slow, has answered by then.
  if (PortOpen() && probesUnanswered > 0 && probesUnanswered % module->UnansweredReopenTicks() == 0 &&
      !TryReopen()) {
    PortUnusable();
    AwayCount();
    return;  // the next attempt at the next tick
  }
  if (!PortOpen()) {
    if (away != Away::PortGone) PortUnusable();
    if (reopenWait > 0) --reopenWait;
    if (reopenWait > 0) {
      AwayCount();
      return;
    }
    reopenWait = module->ReopenTicks();
    if (!TryReopen()) {
      AwayCount();
      return;
    }
  }
  // A port that has not sent the last probe yet (a board that holds it
  // back) gets no more: they would only pile up and be answered in a burst.
  if (Unwritten() != 0) {
    AwayCount();
    return;
  }
  if (away == Away::No && probesUnanswered > 0) {
    VLOG_300("GNSS", "No answer from the board to its probe: probing it every %g s, a count once a minute",
             module->LinkTickSeconds);
    BeginAway(Away::Silent);
  }
  GiveUpOwed();
  ++probesUnanswered;
  const std::string lines[] = {"unlogall " + module->PortName + "\r\n", VersionRequest(), CompassCommand()};
  if (away == Away::No) {
    VLOG_300("GNSS", "串口状态 == 初始化");
    for (const std::string& l : lines) Send(l);
  } else {
    ++awayProbes;
    ++countedProbes;
    module->awayLog.Hold();
    for (const std::string& l : lines) SendQuiet(l);
  }
  AwayCount();
}

void GNSS_Module::GNSSIO::BeginAway(Away why) {
  away = why;
  awaySince = module->awayLog.Now();
  awayProbes = awayOpens = countedProbes = countedOpens = 0;
  module->awayLog.Restart();
}

void GNSS_Module::GNSSIO::AwayCount() {
  if (away == Away::No || module->awayLog.Held() == 0) return;
  VLOG_300("GNSS", "Board still away after %.0f s: %zu probes unanswered and %zu attempts to open its port since the "
           "last count",
           module->awayLog.Now() - awaySince, countedProbes, countedOpens);
  countedProbes = countedOpens = 0;
}

void GNSS_Module::GNSSIO::FlapCount(bool now) {
  if (flaps == 0 || (!now && module->awayLog.Now() - lostSaidAt < module->awayLog.interval)) return;
  VLOG_WARNING("Board port %s hung up or failed %zu more times in the %.0f s after the time said, each time after a "
               "board had answered on it again",
               PortPath().c_str(), flaps, module->awayLog.interval);
  flaps = 0;
}

void GNSS_Module::GNSSIO::Back() {
  probesUnanswered = 0;
  toldRefused = false;
  if (away == Away::No) return;
  const double after = module->awayLog.Now() - awaySince;
  if (away == Away::PortGone && quietAway && after < module->awayLog.interval)
    ;  // counted with its loss
  else if (away == Away::PortGone)
    VLOG_300("GNSS", "Board port %s back: a board answers after %.0f s (%zu attempts to open the port, %zu probes)",
             PortPath().c_str(), after, awayOpens, awayProbes);
  else
    VLOG_300("GNSS", "The board answers again after %.0f s and %zu probes", after, awayProbes);
  away = Away::No;
}

void GNSS_Module::GNSSIO::PortLost(const char* what) {
  if (GetRecvPortStat() == PortUpgrade) return;  // the firmware upload has the port; it ends in a reboot
  if (away != Away::PortGone) {
    // Lost again within a minute of the loss said last (a loose cable, a
    // board that resets again and again): counted, and its return with it.
    const double now = module->awayLog.Now();
    quietAway = away == Away::No && lostSaid && now - lostSaidAt < module->awayLog.interval;
    if (quietAway) {
      ++flaps;
    } else {
      FlapCount(true);
      lostSaid = true;
      lostSaidAt = now;
    }
    module->BoardPortLost(PortPath(), what, !quietAway);
    BeginAway(Away::PortGone);
  }
  Reprobe();
  // Nothing of the old port's will answer.
  ForgetOwed();
  reopenWait = 0;  // the first attempt at the next tick
}

bool GNSS_Module::GNSSIO::VersionReplied() {
  {
    std::lock_guard<std::mutex> guard(lock);
    if (recvPortStat != PortInit && recvPortStat != PortUnknown) return false;
    // A board back from away: the line that says so follows.
    if (away == Away::No)
      VLOG_300("GNSS", "串口状态：指令口（收到Verison响应）");
    else
      VLOG_200("GNSS", "串口状态：指令口（收到Verison响应）");
    settling = recvPortStat == PortInit && versionsGivenUp > 0;
    quietAnswers = away != Away::No ? repliesOwed : 0;
    recvPortStat = PortCommand;
    awaitedMode = PortUnknown;
  }
  Back();
  return true;
}

void GNSS_Module::GNSSIO::CommandReplied() {
  std::string data;
  bool next = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    // In data mode the board answers nothing: while a switch is awaited,
    // the answer is the mode command's, and the board is in that mode now.
    // (Should it be a late answer to the command before, the mode command
    // still reaches the board ahead of anything written after it.)
    if (recvPortStat == PortUnknown && awaitedMode != PortUnknown) {
      recvPortStat = awaitedMode;
      awaitedMode = PortUnknown;
      VLOG_300("GNSS", "串口状态 当前 %s（模式命令已应答）", toString(recvPortStat).c_str());
      if (recvPortStat == PortData) data = TakeWholeFrames();
    }
    // While the link probes or waits for the board, the tick keeps its
    // pace: at once, the probe would only be written again.
    next = (recvPortStat == PortCommand || recvPortStat == PortData) && !settling;
  }
  if (!data.empty()) Send_Data(std::move(data));
  if (next && timer.isOpened()) timer.Reset();
}

void GNSS_Module::GNSSIO::Reprobe() {
  std::lock_guard<std::mutex> guard(lock);
  if (recvPortStat == PortUpgrade) return;
  recvPortStat = PortInit;
  awaitedMode = PortUnknown;
  tickCount = 0;
  silentTicks = 0;
  probesUnanswered = 0;
  GiveUpOwed();
}

// ---- GNSSUart ----

GNSS_Module::GNSSUart::GNSSUart(GNSS_Module* owner, std::string path, int baud)
    : IO("GNSSUart"), GNSSIO(owner), targetBaud(baud) {
  device = std::move(path);
}

void GNSS_Module::GNSSUart::Init() {
  OpenAtEveryRate(true);
  StartTick();
}

void GNSS_Module::GNSSUart::OpenAtEveryRate(bool logged) {
  log_opens = logged;
  baudrate = 115200;
  open();
  const std::string port = module->PortName;
  bool first = true;
  for (int rate : {115200, 460800, 921600, 9600}) {
    if (!first) Set(device, rate);
    first = false;
    for (const std::string& line : {"\r\ninterfacemode " + port + " compass compass on\r\n",
                                    "com " + port + " " + std::to_string(targetBaud) + "\r\n"}) {
      if (logged)
        Send(line);
      else
        SendQuiet(line);
    }
  }
  Set(device, targetBaud);
  log_opens = true;
}

bool GNSS_Module::GNSSUart::ReopenPort() {
  // A board back from a reset listens at its first rate again: told the
  // target rate at every probe rate, as at a start.
  if (opened) close();
  OpenAtEveryRate(false);
  return opened;
}

void GNSS_Module::GNSSUart::RecvEvent(std::string& buffer) { GNSSIO::RecvEvent(buffer); }

void GNSS_Module::GNSSUart::EPOLLIN_Event() {
  Uart::EPOLLIN_Event();
  if (!opened) PortLost("hung up or failed");
}

// A pty whose other end closed reports an error before the hang-up; a
// USB-serial device that went away, either: one text for both.
void GNSS_Module::GNSSUart::EPOLLHUP_Event() {
  if (!opened) return;
  close();
  PortLost("hung up or failed");
}

void GNSS_Module::GNSSUart::EPOLLERR_Event() { EPOLLHUP_Event(); }

// ---- GNSSUSB ----

GNSS_Module::GNSSUSB::GNSSUSB(GNSS_Module* owner, int vendorId, int productId)
    : IO("GNSSUSB"),
      GNSSIO(owner),
      Device(static_cast<uint16_t>(vendorId), static_cast<uint16_t>(productId)) {}

GNSS_Module::GNSSUSB::GNSSUSB(GNSS_Module* owner, int vendorId, int productId, USB::Backend& backend)
    : IO("GNSSUSB"),
      GNSSIO(owner),
      Device(static_cast<uint16_t>(vendorId), static_cast<uint16_t>(productId), backend) {}

void GNSS_Module::GNSSUSB::Init() {
  VLOG_200("", "GNSSUSB Init");
  // The device delivers each block on the loop thread (a deferred event).
  RecvEvent_Callback = [this](std::string& block) { GNSSIO::RecvEvent(block); };
  open();
  StartTick();
}

}  // namespace Vandra_Module
