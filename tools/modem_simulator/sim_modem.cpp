/*
 * Plays the modem's side of an AT dialogue as a queue of steps such as lines, pauses and prompts.
 * Receive sorts incoming bytes into command lines, message bodies or raw data; Poll takes one
 * command at a time, has Command turn it into steps and carries them out into the output; NextDue
 * says how long the caller may sleep in between. The member `await` ties Receive and Poll
 * together: a prompt or data step stops Poll until Receive has read what was asked for. Control
 * changes the modem's state by hand and, through Script, queues steps or replaces the answer to a
 * command.
 */
#include "sim_modem.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "sim_support.h"

namespace modem_sim {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The text of a script item with its escapes resolved.
std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 'r') {
      out += '\r';
    } else if (c == 'n') {
      out += '\n';
    } else if (c == 't') {
      out += '\t';
    } else if (c == 'x' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += c;  // \\ and \| and anything else: the byte itself
    }
  }
  return out;
}

// Script items: the text split at every '|' that no backslash escapes.
std::vector<std::string> Items(const std::string& text) {
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      // The backslash stays with its byte, because Unescape resolves it later: a\|b|c gives the
      // items a\|b and c.
      out.back() += text.substr(i, 2);
      ++i;
    } else if (text[i] == '|') {
      out.emplace_back();
    } else {
      out.back() += text[i];
    }
  }
  return out;
}

bool Number(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && end != nullptr && *end == '\0' && std::isfinite(value) && value >= 0;
}

bool StandardRate(int rate) {
  static const int rates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
  return std::find(std::begin(rates), std::end(rates), rate) != std::end(rates);
}

}  // namespace

Modem::Modem(ModemOptions opts, std::FILE* recordFile) : options(opts), record(recordFile) {}

void Modem::Record(const char* kind, const std::string& text) { sim_support::RecordLine(record, kind, sim_support::Escaped(text)); }

void Modem::Receive(const char* bytes, std::size_t count, int lineSpeed) {
  Record("RX", std::string(bytes, count));
  // The bytes were already recorded as RX, so the record shows them even when the speeds differ
  // and the modem ignores them.
  if (options.raw && lineSpeed != 0 && lineSpeed != options.baud) {
    Record("CTRL", "line at " + std::to_string(lineSpeed) + " baud, modem at " + std::to_string(options.baud) +
                       ": bytes lost");
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const char b = bytes[i];
    // Only Poll starts the wait for a body, so bytes in the same chunk as the command are still
    // read as command text; the station has to wait for the prompt. Body bytes, line ends
    // included, aren't echoed.
    if (await == Await::Body) {
      if (b == '\x1A') {
        Record("BODY", awaited);
        awaited.clear();
        await = Await::Nothing;
      } else {
        awaited += b;
      }
      continue;
    }
    if (await == Await::RawData) {
      awaited += b;
      if (awaited.size() >= awaitCount) {
        Record("DATA", awaited);
        awaited.clear();
        await = Await::Nothing;
      }
      continue;
    }
    if (options.echo) echoed += b;
    if (b == '\r') {
      const std::string command = line;
      line.clear();
      if (command.empty()) continue;
      Record("CMD", command);
      // A silent modem records commands but queues none, so turning silence off doesn't bring late
      // answers.
      if (!options.silent) commands.push_back(command);
    } else if (b != '\n' && line.size() < 4096) {
      // Past 4096 bytes the rest of a line is dropped until its \r, which keeps endless input from
      // growing it.
      line += b;
    }
  }
}

void Modem::Poll(std::string& out) {
  out += echoed;
  echoed.clear();
  // Read once, so the steps of this round share one time: a Sleep above 0 ends the loop, as wakeAt
  // is then later than now.
  const double now = sim_support::MonotonicNow();
  std::string sent;
  while (await == Await::Nothing && wakeAt <= now && !closeRequested) {
    // The next command is taken only when the steps of the last one are gone, so answers don't
    // mix.
    if (steps.empty()) {
      if (commands.empty()) break;
      const std::string command = commands.front();
      commands.pop_front();
      Command(command);
      continue;
    }
    const Step step = steps.front();
    steps.pop_front();
    switch (step.kind) {
      case Step::Line:
        sent += "\r\n" + step.text + "\r\n";
        break;
      case Step::Raw:
        sent += step.text;
        break;
      case Step::Fill:
        for (std::size_t i = 0; i < static_cast<std::size_t>(step.value); ++i) sent += static_cast<char>('A' + i % 26);
        break;
      case Step::Sleep:
        wakeAt = now + step.value;
        break;
      case Step::Prompt:
        sent += "\r\n> ";
        // Ends the loop with the later steps still queued; they run once Receive has seen Ctrl-Z.
        await = Await::Body;
        awaited.clear();
        break;
      case Step::Data:
        awaitCount = static_cast<std::size_t>(step.value);
        awaited.clear();
        // Receive tests the count after adding a byte, so waiting for 0 bytes would swallow one.
        if (awaitCount > 0) await = Await::RawData;
        break;
      case Step::Close:
        closeRequested = true;
        break;
      case Step::Rate:
        options.baud = static_cast<int>(step.value);
        Record("CTRL", "rate now " + std::to_string(options.baud));
        break;
    }
  }
  if (!sent.empty()) {
    Record("TX", sent);
    out += sent;
  }
}

double Modem::NextDue(double limit) const {
  if (!echoed.empty()) return 0;
  // Time alone moves nothing on here, so the full limit is returned even with steps queued.
  if (await != Await::Nothing || closeRequested) return limit;
  const double now = sim_support::MonotonicNow();
  if (wakeAt > now) return std::min(wakeAt - now, limit);
  return steps.empty() && commands.empty() ? limit : 0;
}

void Modem::Command(const std::string& command) {
  std::vector<Step> answer;
  // Matched on the exact text, case included, and before the AT test, so text that isn't an AT
  // command can be given an answer too.
  const auto custom = overrides.find(command);
  if (custom != overrides.end()) {
    std::string error;
    Script(custom->second, answer, error);
  } else {
    const std::string upper = Upper(command);
    if (!StartsWith(upper, "AT")) return;  // not a command: a modem lets it pass
    const std::string body = command.substr(2);
    std::string final = "OK";
    std::size_t pos = 0;
    bool ok = true;
    while (ok && pos < body.size()) {
      if (body[pos] == ';') {
        ++pos;
      } else if (body[pos] == '+') {
        std::size_t end = pos;
        // A semicolon within quotes belongs to the argument. AT+COPS=3,0;+COPS? is cut into
        // +COPS=3,0 and +COPS?, handled in turn.
        for (bool quoted = false; end < body.size() && (quoted || body[end] != ';'); ++end)
          if (body[end] == '"') quoted = !quoted;
        ok = Extended(body.substr(pos, end - pos), answer, final);
        pos = end;
      } else {
        ok = Basic(body, pos, answer, final);
      }
    }
    // A failed part ends the loop, yet lines of the parts before it are still sent. A +CME ERROR
    // set by the failed part takes the place of the plain ERROR.
    if (!ok && final == "OK") final = "ERROR";
    // A new rate holds from after the OK that confirms it.
    std::vector<Step> after;
    for (auto it = answer.begin(); it != answer.end();) {
      if (it->kind == Step::Rate) {
        // Kept only when the whole line succeeded: AT+IPR=9600;+NONE answers ERROR and leaves the
        // rate alone.
        if (ok) after.push_back(*it);
        it = answer.erase(it);
      } else {
        ++it;
      }
    }
    answer.push_back({Step::Line, final});
    answer.insert(answer.end(), after.begin(), after.end());
  }
  if (options.delay > 0) steps.push_back({Step::Sleep, "", options.delay});
  steps.insert(steps.end(), answer.begin(), answer.end());
}

bool Modem::Basic(const std::string& body, std::size_t& pos, std::vector<Step>& answer, std::string&) {
  // Consumes at least one byte, on which the loop in Command relies to end. For E0Q0V1 three calls
  // move pos from 0 to 2, 4 and 6.
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(body[pos++])));
  char name = c;
  if (c == '&') {
    if (pos >= body.size()) return false;
    name = static_cast<char>(std::toupper(static_cast<unsigned char>(body[pos++])));
  }
  std::string digits;
  while (pos < body.size() && std::isdigit(static_cast<unsigned char>(body[pos]))) digits += body[pos++];
  // A missing number counts as 0, so ATE is the same as ATE0.
  const int value = digits.empty() ? 0 : std::atoi(digits.c_str());
  if (c == '&') return name == 'W' || name == 'D' || name == 'F';
  switch (name) {
    case 'E':
      options.echo = value == 1;
      return true;
    case 'Q':
    case 'V':
    case 'Z':
      return true;
    case 'I':
      answer.push_back({Step::Line, "Simulated LTE modem"});
      answer.push_back({Step::Line, "SIM-LTE"});
      answer.push_back({Step::Line, "Revision: SIM01R01A01"});
      return true;
    default:
      return false;
  }
}

std::string Modem::RegistrationLine() const {
  const std::string mode = std::to_string(cgregMode), stat = std::to_string(cgregStat);
  const std::string area = "\"1A2B\",\"01C3D4E5\"";
  // The form picks which fields are shown: mode 2, stat 1 and form 5 give +CGREG:
  // 2,1,"1A2B","01C3D4E5",7. Form 2 is the default case, with mode and stat alone.
  switch (cgregForm) {
    case 1:
      return "+CGREG: " + stat;
    case 3:
      return "+CGREG: " + stat + "," + area;
    case 4:
      return "+CGREG: " + mode + "," + stat + "," + area;
    case 5:
      return "+CGREG: " + mode + "," + stat + "," + area + ",7";
    default:
      return "+CGREG: " + mode + "," + stat;
  }
}

bool Modem::Extended(const std::string& command, std::vector<Step>& answer, std::string& final) {
  const std::string upper = Upper(command);
  const std::size_t eq = command.find('=');
  // Arguments come from the command as sent, not the upper-case copy, so stored text keeps its
  // case.
  const std::string args = eq == std::string::npos ? std::string() : command.substr(eq + 1);
  auto line = [&answer](const std::string& text) { answer.push_back({Step::Line, text}); };
  auto simMissing = [&] {
    if (sim != "absent") return false;
    final = "+CME ERROR: 10";  // SIM not inserted
    return true;
  };

  if (upper == "+CPIN?") {
    if (simMissing()) return false;
    line(sim == "ready" ? "+CPIN: READY" : "+CPIN: SIM PIN");
  } else if (upper == "+CSQ") {
    line("+CSQ: " + std::to_string(rssi) + "," + std::to_string(ber));
  } else if (upper == "+CFUN?") {
    line("+CFUN: " + std::to_string(cfun));
  } else if (StartsWith(upper, "+CFUN=")) {
    cfun = std::atoi(args.c_str());
  } else if (upper == "+CIMI") {
    if (simMissing()) return false;
    line(imsi);
  } else if (upper == "+CGREG?") {
    line(RegistrationLine());
  } else if (StartsWith(upper, "+CGREG=")) {
    const int mode = std::atoi(args.c_str());
    if (mode < 0 || mode > 2) return false;
    cgregMode = mode;
    // Setting the mode also resets the form, so a form chosen with the `cgreg` control line lasts
    // only until the station sets a mode.
    cgregForm = mode == 2 ? 5 : 2;
  } else if (upper == "+CREG?") {
    line("+CREG: " + std::to_string(cregMode) + "," + std::to_string(cgregStat));
  } else if (StartsWith(upper, "+CREG=")) {
    cregMode = std::atoi(args.c_str());
  } else if (StartsWith(upper, "+COPS=")) {
    if (StartsWith(args, "3,")) {
      const int format = std::atoi(args.c_str() + 2);
      // copsFormat indexes the three operatorNames in the +COPS? answer, so it must stay within 0
      // to 2.
      if (format < 0 || format > 2) return false;
      copsFormat = format;
    }
  } else if (upper == "+COPS?") {
    line("+COPS: 0," + std::to_string(copsFormat) + ",\"" + operatorNames[copsFormat] + "\",7");
  } else if (StartsWith(upper, "+CGPADDR")) {
    line("+CGPADDR: 1,\"" + address + "\"");
  } else if (upper == "+QGMR") {
    line("SIM01R01A01");
  } else if (upper == "+CSUB") {
    line("SubEdition: V01");
  } else if (upper == "+CVERSION") {
    line("VERSION: SIM01R01A01");
  } else if (StartsWith(upper, "+QENG=")) {
    line("+QENG: \"servingcell\",\"NOCONN\",\"LTE\",\"FDD\",001,01,1A2B3C4,123,1300,3,5,5,1A2B,-95,-10,-65,12,30");
  } else if (StartsWith(upper, "+CMGF=") || StartsWith(upper, "+CGDCONT=")) {
  } else if (StartsWith(upper, "+CMGS=")) {
    // The prompt holds back the +CMGS line until the body has arrived, since Poll stops at it. The
    // message number is counted when the command is handled, not when the body ends.
    answer.push_back({Step::Prompt, ""});
    line("+CMGS: " + std::to_string(++messages));
  } else if (upper == "+IPR?") {
    line("+IPR: " + std::to_string(options.baud));
  } else if (StartsWith(upper, "+IPR=")) {
    const int rate = std::atoi(args.c_str());
    if (!StandardRate(rate)) return false;
    answer.push_back({Step::Rate, "", static_cast<double>(rate)});
  } else if (StartsWith(upper, "+QNVFR=")) {
    line("+QNVFR: " + operatorNv);
  } else if (StartsWith(upper, "+QNVFW=")) {
    const std::size_t comma = args.rfind(',');
    if (comma == std::string::npos) return false;
    operatorNv = args.substr(comma + 1);
  } else {
    return false;
  }
  return true;
}

bool Modem::Script(const std::string& text, std::vector<Step>& out, std::string& error) const {
  // Collected apart, so that a bad item leaves `out` unchanged and no half script is run.
  std::vector<Step> steps;
  for (const std::string& raw : Items(text)) {
    // An empty item sends an empty line. A line that has to begin with @ can be written with \x40,
    // as this test is made before escapes are resolved.
    if (raw.empty() || raw[0] != '@') {
      steps.push_back({Step::Line, Unescape(raw)});
      continue;
    }
    const std::size_t blank = raw.find(' ');
    const std::string word = raw.substr(0, blank);
    const std::string rest = blank == std::string::npos ? std::string() : raw.substr(blank + 1);
    double value = 0;
    if (word == "@raw") {
      steps.push_back({Step::Raw, Unescape(rest)});
    } else if (word == "@prompt") {
      steps.push_back({Step::Prompt, ""});
    } else if (word == "@close") {
      steps.push_back({Step::Close, ""});
    } else if ((word == "@fill" || word == "@sleep" || word == "@data") && Number(rest, value)) {
      steps.push_back({word == "@fill" ? Step::Fill : word == "@sleep" ? Step::Sleep : Step::Data, "", value});
    } else {
      error = "bad script item: " + raw;
      return false;
    }
  }
  out.insert(out.end(), steps.begin(), steps.end());
  return true;
}

bool Modem::Control(const std::string& text, std::string& answer) {
  std::istringstream in(text);
  std::string verb;
  in >> verb;
  const std::size_t start = text.find(verb) + verb.size();
  // Skips one byte after the verb and keeps the rest as written, since splitting into words would
  // lose the blanks inside a script.
  const std::string rest = start < text.size() ? text.substr(start + 1) : std::string();
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  double value = 0;
  bool known = true;

  if ((verb == "silent" || verb == "echo") && words.size() == 1 && (words[0] == "on" || words[0] == "off")) {
    (verb == "silent" ? options.silent : options.echo) = words[0] == "on";
  } else if (verb == "delay" && words.size() == 1 && Number(words[0], value)) {
    options.delay = value;
  } else if (verb == "baud" && words.size() == 1 && StandardRate(std::atoi(words[0].c_str()))) {
    options.baud = std::atoi(words[0].c_str());
  } else if (verb == "send" && !rest.empty()) {
    std::vector<Step> script;
    known = Script(rest, script, answer);
    // Goes behind the steps already queued but ahead of waiting commands, which Poll takes only
    // when no steps are left.
    steps.insert(steps.end(), script.begin(), script.end());
  } else if (verb == "answer" && words.size() >= 2) {
    // Cuts off the command and one blank. The command must be a single word, one blank after the
    // verb; everything behind it is script.
    const std::string script = rest.substr(words[0].size() + 1);
    std::vector<Step> check;
    known = Script(script, check, answer);
    // Kept as text and parsed again at each use; `check` serves only to refuse a bad script now.
    if (known) overrides[words[0]] = script;
  } else if (verb == "forget" && words.size() <= 1) {
    if (words.empty())
      overrides.clear();
    else
      overrides.erase(words[0]);
  } else if (verb == "sim" && words.size() == 1 && (words[0] == "ready" || words[0] == "pin" || words[0] == "absent")) {
    sim = words[0];
  } else if (verb == "csq" && words.size() == 2) {
    rssi = std::atoi(words[0].c_str());
    ber = std::atoi(words[1].c_str());
  } else if (verb == "cfun" && words.size() == 1) {
    cfun = std::atoi(words[0].c_str());
  } else if (verb == "cgreg" && (words.size() == 1 || words.size() == 2) && std::atoi(words[0].c_str()) >= 1 &&
             std::atoi(words[0].c_str()) <= 5) {
    cgregForm = std::atoi(words[0].c_str());
    if (words.size() == 2) cgregStat = std::atoi(words[1].c_str());
  } else if (verb == "operator" && words.size() == 3) {
    for (int i = 0; i < 3; ++i) operatorNames[i] = Unescape(words[static_cast<std::size_t>(i)]);
  } else if (verb == "address" && words.size() == 1) {
    address = words[0];
  } else if (verb == "imsi" && words.size() == 1) {
    imsi = words[0];
  } else if (verb == "nv" && words.size() == 1) {
    operatorNv = words[0];
  } else if (verb == "close" && words.empty()) {
    closeRequested = true;
  } else if (verb == "status" && words.empty()) {
    answer = "status silent=" + std::to_string(options.silent) + " echo=" + std::to_string(options.echo) +
             " baud=" + std::to_string(options.baud) + " waiting=" + std::to_string(commands.size() + steps.size());
  } else {
    known = false;
  }
  if (known) Record("CTRL", text);
  return known;
}

}  // namespace modem_sim
