#include "sim_board.h"

#include "sim_rtcm.h"
#include "sim_support.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

namespace board_sim {

namespace {

const char kAccepted[] = "OK!\r\nCommand accepted!\r\n";
// The reply framer completes only at the line feed after the reply text.
const char kRefused[] = "Error! Invalid key word!\r\n\r\n";
const char kModeCommand[] = "interfacemode";
constexpr double kHoldBack = 0.1;  // seconds a possible command start waits in data mode
constexpr std::size_t kPlayChunk = 16384;  // played bytes handed out while the output is shorter
constexpr double kCatchUp = 30;  // seconds of its clock a late board still sends the moments of

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool Number(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end != nullptr && *end == '\0' && std::isfinite(value);
}

bool IsPortWord(const std::string& word) {
  const std::string w = Lower(word);
  auto digitsFrom = [&w](std::size_t at) {
    return at <= w.size() && std::all_of(w.begin() + static_cast<long>(at), w.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  };
  return w == "thisport" || (w.rfind("com", 0) == 0 && w.size() > 3 && digitsFrom(3)) ||
         (w.rfind("icom", 0) == 0 && w.size() > 4 && digitsFrom(4)) || (w.rfind("usb", 0) == 0 && digitsFrom(3));
}

bool StandardRate(double rate) {
  static const int rates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
  return std::find(std::begin(rates), std::end(rates), static_cast<int>(rate)) != std::end(rates) &&
         rate == std::floor(rate);
}

}  // namespace

double MonotonicNow() { return sim_support::MonotonicNow(); }
double UtcNow() { return sim_support::UtcNow(); }

double Board::Now() const { return options.clock != nullptr ? options.clock() : UtcNow(); }

Board::Board(BoardOptions opts, LogSource& source, std::FILE* recordFile, std::FILE* dataFile)
    : options(std::move(opts)), logs(source), record(recordFile), data(dataFile) {}

void Board::Record(const char* kind, const std::string& text) {
  sim_support::RecordLine(record, kind, sim_support::Escaped(text));
}

void Board::Receive(const char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const char b = bytes[i];
    if (!compassMode) {
      corrections.append(bytes + i, count - i);
      ScanData();
      return;
    }
    if (b == '\r' || b == '\n') {
      if (!line.empty()) Command(line);
      line.clear();
      // The rest of the mode command's line end is not a correction, also
      // when the first correction came in the same write.
      if (!compassMode && b == '\r' && i + 1 < count && bytes[i + 1] == '\n') ++i;
    } else if (line.size() < 4096) {
      line += b;
    }
  }
}

void Board::ScanData() {
  auto flush = [this](std::size_t n) {
    if (n == 0) return;
    const std::string chunk = corrections.substr(0, n);
    corrections.erase(0, n);
    // The line ends in front of a mode command are not corrections.
    if (chunk.find_first_not_of("\r\n") == std::string::npos) return;
    Record("DATA", std::to_string(chunk.size()));
    if (data != nullptr) {
      std::fwrite(chunk.data(), 1, chunk.size(), data);
      std::fflush(data);
    }
  };
  // The link's own lines in data mode: the mode command and version requests.
  static const std::string markers[] = {kModeCommand, "log "};
  for (;;) {
    std::size_t at = std::string::npos;
    for (const std::string& m : markers) at = std::min(at, corrections.find(m));
    if (at == std::string::npos) break;
    const std::size_t end = corrections.find('\n', at);
    flush(at);
    if (end == std::string::npos) {
      heldSince = MonotonicNow();
      return;  // the rest of the line is still on its way
    }
    std::string command = corrections.substr(0, end - at);
    std::string rest = corrections.substr(end - at + 1);
    corrections.clear();
    while (!command.empty() && command.back() == '\r') command.pop_back();
    Command(command);
    if (compassMode) {
      Receive(rest.data(), rest.size());
      return;
    }
    corrections = rest;
  }
  // Keep back a tail that may be the start of such a line.
  std::size_t keep = 0;
  for (const std::string& m : markers) {
    for (std::size_t n = std::min(corrections.size(), m.size() - 1); n > keep; --n) {
      if (corrections.compare(corrections.size() - n, n, m, 0, n) == 0) {
        keep = n;
        break;
      }
    }
  }
  flush(corrections.size() - keep);
  if (keep != 0) heldSince = MonotonicNow();
}

void Board::Command(const std::string& text) {
  Record("CMD", text);
  const std::vector<std::string> words = sim_support::Words(text);
  if (words.empty()) return;
  const std::string verb = Lower(words[0]);
  if (!compassMode && verb != kModeCommand) return;  // data mode: only the mode command counts
  bool ok = false;
  if (verb == "log" || verb == "unlog") {
    LogCommand(words, verb == "unlog");
    return;
  }
  if (verb == "unlogall") {
    ok = words.size() == 1 || (words.size() == 2 && IsPortWord(words[1]));
    if (ok && (words.size() == 1 || Upper(words[1]) == Upper(options.portName))) schedule.clear();
  } else if (verb == kModeCommand) {
    std::size_t i = 1;
    const bool ours = !(words.size() > 1 && IsPortWord(words[1])) || Upper(words[1]) == Upper(options.portName);
    if (words.size() > 1 && IsPortWord(words[1])) ++i;
    if (words.size() >= i + 2) {
      const std::string rx = Lower(words[i]), tx = Lower(words[i + 1]);
      ok = (rx == "compass" || rx == "auto") && (tx == "compass" || tx == "auto");
      // Answered in the mode it leaves when that is compass, else in the
      // one it enters: a switch to auto is still acknowledged.
      if (ok && ours && rx == "auto") {
        Answer(true);
        compassMode = false;
        return;
      }
      if (ok && ours) compassMode = true;
    }
  } else if (verb == "com") {
    double rate = 0;
    ok = words.size() >= 3 && IsPortWord(words[1]) && Number(words[2], rate) && StandardRate(rate);
  } else if (verb == "fix") {
    double lat = 0, lon = 0, h = 0;
    if (words.size() == 2 && Lower(words[1]) == "none") {
      ok = true;
      logs.Unfix();
    } else if (words.size() == 5 && Lower(words[1]) == "position" && Number(words[2], lat) && Number(words[3], lon) &&
               Number(words[4], h) && std::fabs(lat) <= 90 && std::fabs(lon) <= 180) {
      ok = true;
      logs.Fix(lat, lon, h);
    }
  } else if (verb == "undulation") {
    double v = 0;
    ok = (words.size() == 3 && Lower(words[1]) == "user" && Number(words[2], v)) ||
         (words.size() == 2 && (Lower(words[1]) == "egm96" || Lower(words[1]) == "table"));
    if (ok && words.size() == 3)
      logs.SetUndulation(v);
    else if (ok)
      logs.ModelUndulation();
  } else if (verb == "set") {
    double v = 0;
    static const char* const sbas[] = {"waas", "sdcm", "egnos", "msas", "gagan"};
    const bool onOff = words.size() == 3 && (Lower(words[2]) == "on" || Lower(words[2]) == "off");
    const std::string what = words.size() == 3 ? Lower(words[1]) : "";
    // The switches the station's start-up and control loop set: the
    // external clock input (two board generations), precise positioning,
    // and the SBAS system the solution uses.
    ok = (onOff && (what == "autotobase" || what == "atom" || what == "atomswitch" || what == "ppp")) ||
         (what == "antennaheight" && Number(words[2], v) && v >= 0) ||
         (what == "pvtobsmode" && Lower(words[2]) == "sbas") ||
         (what == "sbassys" && std::find(std::begin(sbas), std::end(sbas), Lower(words[2])) != std::end(sbas));
  } else if (verb == "sbascontrol") {
    static const char* const sbas[] = {"waas", "sdcm", "egnos", "msas", "gagan"};
    ok = words.size() == 3 && (Lower(words[1]) == "enable" || Lower(words[1]) == "disable") &&
         std::find(std::begin(sbas), std::end(sbas), Lower(words[2])) != std::end(sbas);
  } else if (verb == "lockout" || verb == "unlockout") {
    static const char* const systems[] = {"gps", "bd2", "bd3", "glonass", "galileo", "qzss"};
    ok = words.size() == 2 && std::find(std::begin(systems), std::end(systems), Lower(words[1])) != std::end(systems);
  } else if (verb == "ecutoff") {
    double v = 0;
    ok = words.size() == 2 && Number(words[1], v) && v == std::floor(v) && std::fabs(v) <= 90;
  } else if (verb == "dgpstxid") {
    // "DGPSTXID <type> <id>": a number of 0-4095 for RTCM 3 becomes the id
    // of every message that carries one; a text id (the station's default
    // is one) is taken and leaves the id as it is.
    double id = 0;
    ok = words.size() == 3;
    if (ok && Lower(words[1]).rfind("rtcm", 0) == 0 && Number(words[2], id) && id == std::floor(id) && id >= 0 &&
        id <= 4095)
      logs.SetStationId(static_cast<int>(id));
  } else if (verb == "baseantennamodel") {
    // Model (may be blank), date, two numbers.
    double a = 0, b = 0, c = 0;
    const std::size_t n = words.size();
    ok = (n == 4 || n == 5) && Number(words[n - 3], a) && Number(words[n - 2], b) && Number(words[n - 1], c);
  }
  Answer(ok);
}

void Board::LogCommand(const std::vector<std::string>& words, bool unlog) {
  std::size_t i = 1;
  bool ours = true;
  if (i < words.size() && IsPortWord(words[i])) {
    ours = Upper(words[i]) == Upper(options.portName) || Lower(words[i]) == "thisport";
    ++i;
  }
  if (i >= words.size()) return Answer(false);
  const std::string name = Upper(words[i++]);
  if (!unlog && name == "VERSION") {
    if (ours)
      Queue(VersionReply());
    else
      Answer(true);
    return;
  }
  if (!logs.Knows(name)) return Answer(false);
  if (unlog) {
    if (ours) schedule.erase(name);
    return Answer(true);
  }
  const std::string trigger = i < words.size() ? Lower(words[i]) : "once";
  Scheduled s{1.0, 0.0, false};
  double period = 0;
  if (trigger == "ontime") {
    if (i + 1 >= words.size() || !Number(words[i + 1], period) || period <= 0) return Answer(false);
    s.period = period;
  } else if (trigger == "once") {
    s.once = true;
  } else if (trigger != "onnew" && trigger != "onchanged") {
    return Answer(false);
  }
  s.period *= options.periodScale;
  const double now = Now();
  s.multiple = std::floor(now / s.period) + 1;
  s.due = s.once ? now : s.multiple * s.period;
  if (ours) schedule[name] = s;
  Answer(true);
}

void Board::Answer(bool accepted) {
  if (compassMode) Queue(accepted ? kAccepted : kRefused);
}

void Board::Queue(std::string text) {
  if (options.silent) return;
  replies.push_back({MonotonicNow() + options.replyDelay, std::move(text)});
}

std::string Board::VersionReply() const {
  const double gps = logs.BoardTime(Now()) + 18.0 - 315964800.0;
  const int week = static_cast<int>(gps / 604800.0);
  char head[128];
  std::snprintf(head, sizeof head, "<VERSION %s 0 55.0 FINESTEERING %d %.3f 00000000 0000 1\r\n<     1\r\n",
                options.portName.c_str(), week, gps - week * 604800.0);
  return std::string(head) + "<     GNSSCARD \"SIMBOARD\" \"HW1\" \"" + options.serial + "\" \"" + options.firmware +
         "\" \"SIM-1.0\" \"2024/Jan/01\" \"00:00:00\"\r\nOK!\r\n";
}

void Board::Poll(std::string& out) {
  const double mono = MonotonicNow();
  while (!replies.empty() && replies.front().due <= mono) {
    if (!options.silent) out += replies.front().text;
    replies.pop_front();
  }
  if (!compassMode && !corrections.empty() && mono - heldSince > kHoldBack) {
    // What was kept back as a possible command start was data after all.
    const std::string held = corrections;
    corrections.clear();
    Record("DATA", std::to_string(held.size()));
    if (data != nullptr) {
      std::fwrite(held.data(), 1, held.size(), data);
      std::fflush(data);
    }
  }
  // Played files are never dropped like logs a silent station misses:
  // they go out as fast as the port takes them.
  if (!options.silent && !playback.empty() && out.size() < kPlayChunk) {
    const std::size_t n = std::min(kPlayChunk, playback.size());
    out.append(playback, 0, n);
    playback.erase(0, n);
  }
  const double now = Now();
  // The frames of each moment together: its MSM tell a reader which is
  // the last of the epoch.
  std::map<double, std::vector<std::string>> moments;
  for (auto it = schedule.begin(); it != schedule.end();) {
    Scheduled& s = it->second;
    if (s.due > now) {
      ++it;
      continue;
    }
    if (s.once) {
      if (!options.silent && logsOn) Produce(it->first, s.due, moments);
      it = schedule.erase(it);
      continue;
    }
    // A board's hardware keeps its moments whatever its host does: one late
    // for some (a busy machine, a fast clock) sends each of them, in order.
    // Only a board held back for longer than kCatchUp picks up at the
    // present, as one whose output stopped.
    if (now - s.due > kCatchUp) s.multiple = std::floor((now - kCatchUp) / s.period) + 1;
    for (s.due = s.multiple * s.period; s.due <= now; s.due = ++s.multiple * s.period)
      if (!options.silent && logsOn) Produce(it->first, s.due, moments);
    ++it;
  }
  for (auto& moment : moments) {
    MarkMultipleMessages(moment.second);
    for (const std::string& frame : moment.second) out += frame;
  }
}

void Board::Produce(const std::string& name, double due, std::map<double, std::vector<std::string>>& moments) {
  std::vector<std::string>& frames = moments[due];
  for (std::string& frame : logs.Produce(name, logs.BoardTime(due))) frames.push_back(std::move(frame));
}

double Board::NextDue(double limit) {
  double wait = limit;
  const double mono = MonotonicNow();
  if (!replies.empty()) wait = std::min(wait, replies.front().due - mono);
  if (!compassMode && !corrections.empty()) wait = std::min(wait, heldSince + kHoldBack - mono);
  if (!options.silent && !playback.empty()) wait = std::min(wait, 0.001);
  const double now = Now();
  for (const auto& s : schedule) wait = std::min(wait, s.second.due - now);
  return std::max(0.0, wait);
}

bool Board::Control(const std::string& text, std::string& answer) {
  const std::vector<std::string> words = sim_support::Words(text);
  if (words.empty()) return true;
  const std::string verb = Lower(words[0]);
  double v = 0;
  if (verb == "silent" && words.size() == 2 && (Lower(words[1]) == "on" || Lower(words[1]) == "off")) {
    options.silent = Lower(words[1]) == "on";
    if (options.silent) replies.clear();
  } else if (verb == "delay" && words.size() == 2 && Number(words[1], v) && v >= 0) {
    options.replyDelay = v;
  } else if (verb == "reset" && words.size() == 1) {
    // A board that restarted: its logs are gone and its port takes commands.
    schedule.clear();
    replies.clear();
    line.clear();
    corrections.clear();
    compassMode = true;
    logs.Forget();  // and what it was told of its position
  } else if (verb == "logs" && words.size() == 2 && (Lower(words[1]) == "on" || Lower(words[1]) == "off")) {
    logsOn = Lower(words[1]) == "on";
  } else if (verb == "play" && words.size() >= 2) {
    const std::string path = text.substr(text.find(words[1]));
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
      answer = "cannot read " + path;
      return false;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    playback += bytes.str();
  } else if (verb == "status" && words.size() == 1) {
    std::ostringstream s;
    s << "mode " << (compassMode ? "compass" : "auto") << (options.silent ? " silent" : "") << " delay "
      << options.replyDelay << (logsOn ? "" : " logs-off");
    if (!playback.empty()) s << " playing " << playback.size();
    for (const auto& e : schedule) s << " " << e.first << "@" << e.second.period;
    answer = s.str();
    return true;
  } else {
    return false;
  }
  Record("CTRL", text);
  return true;
}

}  // namespace board_sim
