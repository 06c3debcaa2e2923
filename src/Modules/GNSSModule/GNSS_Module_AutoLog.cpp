// Log negotiation: the board outputs only what it was told, so every filter
// change brings its log and unlog commands in step with the merged wants of
// all registered filters. The board is never asked for an interval above
// 1 s; each consumer's filter thins the stream to its own interval.

#include <algorithm>
#include <cmath>
#include <optional>

#include "GNSS_Message_Name.h"
#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "Vandra_Logger.h"

namespace Vandra_Module {

namespace {
constexpr double kLongestBoardInterval = 1.0;
constexpr double kShortestSilence = 10.0;  // seconds, and ticks, before a silent board counts as reset
constexpr double kReopenSeconds = 3.0;     // between two attempts to open a port that is gone
// The longest the link waits for the board: in a mode switch it gives the
// board 31 ticks to answer before it takes it to be in data mode. A port
// whose probes go unanswered that long is opened again.
constexpr double kLongestAnswerSeconds = 31.0;

// The link's tick in seconds for waits measured in seconds: ticks shorter
// than a second count as they are, longer ones (tests drive those by hand)
// as one second each.
double TickSeconds(double tick) { return tick > 0 && tick < 1.0 ? tick : 1.0; }
}  // namespace

bool GNSS_Module::IsBoardWord(const std::string& word) {
  if (word.empty()) return false;
  for (char c : word) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return false;
  }
  return true;
}

void GNSS_Module::AddFilter(GNSSMessage_Filter* filter) {
  if (std::find(Filters.begin(), Filters.end(), filter) == Filters.end()) Filters.push_back(filter);
  AutoLog();
}

void GNSS_Module::deleteFilter(GNSSMessage_Filter* filter) {
  Filters.erase(std::remove(Filters.begin(), Filters.end(), filter), Filters.end());
  AutoLog();
}

void GNSS_Module::AutoLog() {
  VLOG_200("", "AutoLog START");
  MergedFilter.clear();
  for (GNSSMessage_Filter* filter : Filters) MergedFilter = MergedFilter + *filter;
  VLOG_200("", "%s", MergedFilter.toString().c_str());
  // Without a link no command reaches the board: what is merged now goes out
  // whole once the board first answers, and must not count as told before.
  if (gnssIO == nullptr) return;

  for (const auto& wanted : MergedFilter.wanted()) {
    const GNSS_Message_Type& type = wanted.first;
    const double w = wanted.second;
    if (!IsBoardWord(type.toLogString())) {
      // A name from a settings file that no board command may carry.
      VLOG_WARNING("AutoLog: type %s is not a board log name, not sent",
                   Vandra::Utilities_String::ToReadableString(type.toString()).c_str());
      continue;
    }
    // What the board is asked for, not what the consumers want: a change
    // between two intervals above 1 s leaves the board's output as it is,
    // and telling it again only costs it a reply per line.
    const double board = std::min(w, kLongestBoardInterval);
    const std::optional<double> told = LoggedFilter.interval(type);
    if (told && *told != board) {
      VLOG_200("", "AutoLog 频率变化 %s %.2f->%.2f", type.toString().c_str(), *told, board);
    } else if (!told) {
      VLOG_200("", "AutoLog 新请求 %s %.2f->%.2f", type.toString().c_str(), 0.0, board);
    } else {
      continue;
    }
    Log(type, board);
    LoggedFilter.want(type, board);
  }
  // Setting a listed type's interval adds no entry: the walk stays valid.
  for (const auto& entry : LoggedFilter.wanted()) {
    if (MergedFilter.interval(entry.first) || !(entry.second > 0)) continue;
    VLOG_200("", "AutoLog 取消请求 %s %.2f->%.2f", entry.first.toString().c_str(), entry.second, 0.0);
    Log(entry.first, 0.0);
    LoggedFilter.want(entry.first, 0.0);
  }
  VLOG_200("", "AutoLog END");
}

void GNSS_Module::Log(GNSS_Message_Type type, double interval) {
  const std::string name = type.toLogString();
  if (!IsBoardWord(name)) {
    VLOG_WARNING("Log: %s is not a board log name, not sent", Vandra::Utilities_String::ToReadableString(name).c_str());
    return;
  }
  // Once: the link writes a line only while the board answers, and a board
  // that lost what it was told (a reset) falls silent and is given the
  // whole merged set again (BoardSilent).
  if (interval > 0)
    SendCommand("log %s %s ontime %.2f", PortName.c_str(), name.c_str(), interval);
  else
    SendCommand("unlog %s %s", PortName.c_str(), name.c_str());
}

void GNSS_Module::GNSS_Init() {
  namespace Name = GNSS_Message_Name;
  struct Want {
    GNSS_Message_Type type;
    double interval;
  };
  const Want wants[] = {
      {Name::Sentence("gpgga"), 1.0},
      {Name::Sentence("gpzda"), 1.0},
      {Name::Log(925, "m925"), 1.0},
      {Name::Log(47, "psrpos"), 0.5},
      {Name::Log(241, "bestxyz"), 1.0},
      {Name::Log(41, "rawephem"), 60.0},
      {Name::Log(1122, "galephemeris"), 60.0},
      {Name::Log(792, "glorawephem"), 60.0},
      {Name::Log(412, "bd2rawephem"), 60.0},
      {Name::Log(1331, "qzssrawephem"), 60.0},
      {Name::RTCM3(1019), 60.0},
      {Name::RTCM3(1020), 60.0},
      {Name::RTCM3(1042), 60.0},
      {Name::RTCM3(1044), 60.0},
      {Name::RTCM3(1045), 60.0},
      {Name::RTCM3(1046), 60.0},
      {Name::Log(140, "rangecmp"), 1.0},
  };
  for (const Want& w : wants) OwnFilter.want(w.type, w.interval);
  AddFilter(&OwnFilter);
}

double GNSS_Module::LongestLoggedInterval() const {
  double longest = 0;
  for (const auto& entry : LoggedFilter.wanted())
    if (entry.second > 0) longest = std::max(longest, std::min(entry.second, kLongestBoardInterval));
  return longest;
}

int GNSS_Module::SilenceLimitTicks() const {
  const double longest = LongestLoggedInterval();
  if (!(longest > 0)) return 0;
  // The board's intervals are seconds whatever the tick: with a tick shorter
  // than a second, counting ticks alone took the quiet second between two
  // bursts of 1 s logs for a reset, and the probe's unlogall stopped the
  // very logs it waited for.
  return static_cast<int>(std::ceil(std::max(kShortestSilence, 3 * longest) / TickSeconds(LinkTickSeconds)));
}

int GNSS_Module::ReopenTicks() const {
  return std::max(1, static_cast<int>(std::ceil(kReopenSeconds / TickSeconds(LinkTickSeconds))));
}

double GNSS_Module::ReopenSeconds() const { return ReopenTicks() * TickSeconds(LinkTickSeconds); }

int GNSS_Module::UnansweredReopenTicks() const {
  return std::max(1, static_cast<int>(std::ceil(kLongestAnswerSeconds / TickSeconds(LinkTickSeconds))));
}

void GNSS_Module::BoardSilent() {
  // Said as it is: the board had been sending the logs it was asked for
  // (the longest at this interval), and nothing of them came.
  VLOG_WARNING("No frame from the board for %.0f s though it was asked for logs every %.0f s at most: taking it for "
               "reset, probing again",
               SilenceLimitTicks() * TickSeconds(LinkTickSeconds), LongestLoggedInterval());
  // What the board was told died with its reset; the next answer to the
  // probe sends the whole merged set again.
  LoggedFilter.clear();
  ResendOnAnswer = true;
  gnssIO->Reprobe();
  gnssIO->BeginAway(GNSSIO::Away::Silent);
}

void GNSS_Module::BoardPortLost(const std::string& port, const char* what, bool say) {
  if (say)
    VLOG_WARNING("Board port %s %s: opening it again every %.0f s until a board answers", port.c_str(), what,
                 ReopenSeconds());
  frames.Restart();
  // A board never set up still gets what waits in the queue; one that was
  // may be another board now, or the same one after a reset: it is told
  // everything again once it answers.
  if (!GNSS_Init_Done) return;
  LoggedFilter.clear();
  ResendOnAnswer = true;
}

}  // namespace Vandra_Module
