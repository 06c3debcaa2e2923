/*
 * Plays the receiving side of a firmware update on a pseudo-terminal and checks the image it is
 * sent. The poll loop in RunProgram hands port bytes to Receive, which cuts them into text lines
 * and "$$" frames; the frame handlers move the state from Handshake through Start (board target)
 * and Data to Idle. Answer only queues replies, and Due passes on those whose time has come, so
 * the loop calls it on each pass. A reset pulse or a text command starts a fresh image through
 * Open, while the frame, image and drop counters run on until the program ends.
 */
#include "sim_loader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim_support.h"

namespace loader_sim {

namespace {

// "$$", a two-letter type, four body bytes, the check byte and CR LF: 2 + 2 + 4 + 1 + 2 = 11.
const std::size_t kHandshakeLength = 11;
const std::size_t kStartLength = 9;
// 11 bytes up to the end of the header, 128 of data, the check byte and CR LF make 142. Receive
// waits for this many, so it has to agree with the offsets used in Frame.
const std::size_t kDataLength = 142;
const std::size_t kBlock = 128;

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Taken as unsigned: a plain char of 0x80 or more may be negative, and the shift would then
  // index in front of the table.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

// "7" gives 7 to 7 and "3-5" gives 3 to 5, while "0", "5-3", "3-" and "3x" are refused. `from` and
// `to` may have changed even when the result is false.
bool ParseIndex(const std::string& text, int& from, int& to) {
  if (text == "*") {
    from = 1;
    to = 1 << 30;
    return true;
  }
  char* end = nullptr;
  from = static_cast<int>(std::strtol(text.c_str(), &end, 10));
  if (end == text.c_str()) return false;
  to = from;
  if (*end == '-') {
    const char* rest = end + 1;
    to = static_cast<int>(std::strtol(rest, &end, 10));
    if (end == rest) return false;
  }
  return *end == '\0' && from >= 1 && to >= from;
}

}  // namespace

// The seed is used as it is and the result is not inverted, so a call seeded with the result for
// one piece continues it as if both pieces were joined. A standard CRC-32 inverts at both ends and
// gives other values.
std::uint32_t Crc32Bitwise(std::uint32_t crc, const std::string& bytes) {
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

// `to` is exclusive. Check bytes leave out the "$$" and start at the type: "AT" with body 18 00
// gives 41 ^ 54 ^ 18 ^ 00 = 0d (hex).
unsigned char XorOf(const std::string& bytes, std::size_t from, std::size_t to) {
  unsigned char x = 0;
  for (std::size_t i = from; i < to && i < bytes.size(); ++i) x = static_cast<unsigned char>(x ^ bytes[i]);
  return x;
}

// The check byte always ends up third from the end, where Answer looks for it to spoil a reply.
std::string Reply(const char* type, const std::string& body, bool badCheck) {
  std::string r = std::string("$$") + type + body;
  unsigned char check = XorOf(r, 2, r.size());
  if (badCheck) check = static_cast<unsigned char>(check ^ 0xFF);
  r += static_cast<char>(check);
  r += "\r\n";
  return r;
}

// "sx:3:late:500" delays the reply to the third data frame by 500 ms; "sx:3" alone means ok.
// `error` gets its prefix before anything is checked, so only the return value tells success.
bool ParseFault(const std::string& text, Fault& fault, std::string& error) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t colon = text.find(':', at);
    parts.push_back(text.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  error = "fault '" + text + "': ";
  if (parts.size() < 2 || parts.size() > 4) return error += "KIND:N[:ACTION[:MS]]", false;
  fault = Fault{};
  fault.kind = parts[0];
  if (fault.kind != "ss" && fault.kind != "at" && fault.kind != "sx" && fault.kind != "end")
    return error += "kind is ss, at, sx or end", false;
  if (!ParseIndex(parts[1], fault.from, fault.to)) return error += "N is a number, A-B or *", false;
  const std::string action = parts.size() > 2 ? parts[2] : "ok";
  if (action == "ok") fault.action = Action::Ok;
  else if (action == "bad") fault.action = Action::Bad;
  else if (action == "never") fault.action = Action::Never;
  else if (action == "part") fault.action = Action::Part;
  else if (action == "late") fault.action = Action::Late, fault.ms = 200;
  else return error += "action is ok, bad, never, late or part", false;
  if (parts.size() == 4) {
    char* end = nullptr;
    fault.ms = static_cast<int>(std::strtol(parts[3].c_str(), &end, 10));
    if (fault.action != Action::Late || *end != '\0' || fault.ms < 0) return error += "MS only after late", false;
  }
  return true;
}

Loader::Loader(LoaderOptions o, std::FILE* r) : options(std::move(o)), record(r) {}

void Loader::Record(const char* kind, const std::string& text) {
  if (record != nullptr) sim_support::RecordLine(record, kind, text);
}

// Works in any state and abandons a half-received image. The counters that fault numbers refer to
// are kept, so "ss:2" may hit the first handshake of the second loader.
void Loader::Open(const char* name, bool z, double now) {
  which = name;
  zero = z;
  state = State::Handshake;
  windowEnd = now + options.bootWindow;
  blocks.clear();
  Record("BOOT", which);
}

void Loader::ResetPulse(double now) {
  Record("RESET", "line 7");
  if (options.target == Target::Board) Open("arm", options.zeroArm, now);
}

// A read can end anywhere inside a frame, so bytes gather in `pending`; each pass takes one item
// off its front or returns to wait. A frame at the front is taken by its length, because its data
// may contain line ends.
void Loader::Receive(const char* bytes, std::size_t count, double now) {
  pending.append(bytes, count);
  for (;;) {
    const std::size_t dollars = pending.find("$$");
    const std::size_t newline = pending.find('\n');
    if (dollars == 0) {
      if (pending.size() < 4) return;
      const std::string type = pending.substr(2, 2);
      std::size_t length = 0;
      if (type == "SS") length = kHandshakeLength;
      else if (type == "AT" || type == "BS") length = kStartLength;
      else if (type == "SX") length = kDataLength;
      if (length == 0) {
        Record("CHECK", "fail unknown frame type " + Hex(type));
        // Only the "$$" goes; the rest is scanned again. "$$XY\r\n" gives a CHECK line and then
        // the text line "XY".
        pending.erase(0, 2);
        continue;
      }
      if (pending.size() < length) return;
      const std::string frame = pending.substr(0, length);
      pending.erase(0, length);
      Frame(frame, now);
      continue;
    }
    if (newline != std::string::npos && (dollars == std::string::npos || newline < dollars)) {
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      while (!line.empty() && (line.front() == '\r' || line.front() == '\n')) line.erase(0, 1);
      if (!line.empty()) Line(line, now);
      continue;
    }
    if (dollars != std::string::npos) {
      // Text without a line end in front of a frame.
      const std::string text = pending.substr(0, dollars);
      pending.erase(0, dollars);
      if (text.find_first_not_of("\r\n") != std::string::npos) Record("JUNK", sim_support::Escaped(text));
      continue;
    }
    // Neither a line end nor "$$" yet. The bytes stay, so a '$' that ends one read still pairs
    // with the '$' that starts the next.
    return;
  }
}

// The opening commands must match the whole line and are obeyed in any state; a repeated one
// starts the loader over.
void Loader::Line(const std::string& line, double now) {
  Record("CMD", sim_support::Escaped(line));
  if (options.target == Target::Board && line == "updatereset") Open("w6", options.zeroW6, now);
  if (options.target == Target::Panel && line == "freset") Open("panel", false, now);
}

// Decides how a frame is answered and, through `keep`, whether the caller may act on it. `index`
// counts from 1 and includes resent frames: "sx:3:bad" spoils the third data frame, and its repeat
// is number 4 and goes through.
void Loader::Answer(const char* kind, int index, const std::string& reply, double now, bool& keep) {
  Action action = Action::Ok;
  int ms = 0;
  // The search goes on after a match so that a later fault overrides an earlier one: "sx:*:never"
  // followed by "sx:5:ok" lets just the fifth frame through.
  for (const Fault& f : options.faults) {
    if (f.kind == kind && index >= f.from && index <= f.to) {
      action = f.action;
      ms = f.ms;
    }
  }
  keep = action == Action::Ok || action == Action::Late;
  std::string bytes = reply;
  double due = now;
  switch (action) {
    case Action::Ok: break;
    // Only the reply waits; the frame is kept at once. A data frame resent before the reply goes
    // out is therefore stored as a further block.
    case Action::Late: due = now + ms / 1000.0; break;
    case Action::Bad: bytes[bytes.size() - 3] = static_cast<char>(bytes[bytes.size() - 3] ^ 0xFF); break;
    // Leaves "$$", the type and one body byte, without check byte or line end.
    case Action::Part: bytes = bytes.substr(0, 5); break;
    case Action::Never: bytes.clear(); break;
  }
  const char* names[] = {"ok", "late", "bad", "part", "never"};
  const int name = action == Action::Ok ? 0 : action == Action::Late ? 1 : action == Action::Bad ? 2
                 : action == Action::Part ? 3 : 4;
  Record("REPLY", std::string(kind) + " " + std::to_string(index) + " " + names[name]);
  if (!bytes.empty()) outgoing.push_back({due, bytes});
  if (!keep) ++dropped;
}

// Receive has already cut the frame to the length of its type, so the fixed offsets below stay
// inside it. A frame with a bad check byte or in the wrong state is recorded but neither answered
// nor counted towards a fault's N.
void Loader::Frame(const std::string& frame, double now) {
  const std::string type = frame.substr(2, 2);
  const unsigned char check = static_cast<unsigned char>(frame[frame.size() - 3]);
  if (check != XorOf(frame, 2, frame.size() - 3) || frame.compare(frame.size() - 2, 2, "\r\n") != 0) {
    Record("CHECK", "fail check byte of " + type + " frame " + Hex(frame));
    return;
  }
  bool keep = false;
  if (type == "SS") {
    if (state != State::Handshake) {
      Record("RX", "ss ignored");
      return;
    }
    const std::string expected = "\x24\x24\x53\x53\x18\x02\x31\x36\x1d\r\n";
    // Unexpected contents under a good check byte are only recorded; the handshake still goes on.
    if (frame != expected) Record("CHECK", "fail handshake " + Hex(frame));
    ++count_ss;
    Record("RX", "ss " + which);
    std::string body = "\x18\x02";
    // Appended on its own: inside the literal the digit would be read as part of the \x02 escape.
    body += zero ? '0' : '1';
    body += '\x36';
    Answer("ss", count_ss, Reply("SS", body, false), now, keep);
    // A dropped handshake leaves the state alone, so the station can try again, but the boot
    // window is not extended. The panel goes straight to data, without a start frame.
    if (keep) state = options.target == Target::Board ? State::Start : State::Data;
    return;
  }
  if (type == "AT" || type == "BS") {
    if (state != State::Start) {
      Record("RX", "start ignored");
      return;
    }
    // The length is given because of the zero byte in the middle; without it the string would end
    // after 0x18 and no frame could equal it.
    if (frame != std::string("\x24\x24\x41\x54\x18\x00\x0d\r\n", 9)) Record("CHECK", "fail start " + Hex(frame));
    ++count_at;
    Record("RX", "at " + which);
    Answer("at", count_at, Reply("AT", std::string("\x18\x00", 2), false), now, keep);
    if (keep) state = State::Data;
    return;
  }
  // SX
  if (state != State::Data) {
    Record("RX", "sx ignored");
    return;
  }
  const unsigned char kind = static_cast<unsigned char>(frame[4]);
  const unsigned char dataType = options.target == Target::Board ? 0x15 : 0x20;
  if (frame.compare(5, 6, std::string("\x85\x00\x00\x00\x00\x80", 6)) != 0)
    Record("CHECK", "fail sx header " + Hex(frame.substr(0, 11)));
  // The end frame has the length and header of a data frame; only byte 4 tells them apart.
  if (kind == 0x11) {
    EndOfImage(frame, now, keep);
    return;
  }
  if (kind != dataType) {
    Record("CHECK", "fail sx type " + Hex(frame.substr(4, 1)));
    return;
  }
  ++count_sx;
  // The first number counts frames, the second is the place in the image: when the third frame is
  // dropped and sent again, the repeat reads "sx 4 block 3".
  Record("RX", "sx " + std::to_string(count_sx) + " block " + std::to_string(blocks.size() + 1));
  Answer("sx", count_sx, Reply("SX", std::string("\x18\x00", 2), false), now, keep);
  // Dropped blocks are not stored, or their repeats would stand in the image twice.
  if (keep) blocks.push_back(frame.substr(11, kBlock));
}

// Goes to Idle whatever the outcome, so an end frame sent again is ignored until a loader opens
// anew. A mismatch gets no reply at all, though it still counts for "end" faults.
void Loader::EndOfImage(const std::string& frame, double now, bool& keep) {
  ++count_end;
  const std::string data = frame.substr(11, kBlock);
  // Least significant byte first: 78 56 34 12 gives 0x12345678. The step through unsigned char
  // keeps a negative char from setting the higher bits.
  const std::uint32_t carried = static_cast<std::uint32_t>(static_cast<unsigned char>(data[0])) |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(data[1])) << 8 |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(data[2])) << 16 |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(data[3])) << 24;
  if (data.find_first_not_of('\0', 4) != std::string::npos) Record("CHECK", "fail end frame data beyond the CRC");
  std::string verdict;
  std::string how = " ok";
  bool match = false;
  if (options.target == Target::Board) {
    // The chain: each block's CRC continued from the previous one, its bytes
    // reversed before it seeds the next; the frame carries the last value
    // least significant byte first.
    std::uint32_t s = 0;
    // A block CRC of 0x12345678 seeds the next block as 0x78563412, so the result depends on where
    // the blocks are divided.
    for (const std::string& b : blocks) s = __builtin_bswap32(Crc32Bitwise(s, b));
    match = s == carried;
    verdict = Hex32(s);
  } else {
    // The panel's CRC covers the blocks, or with an exact multiple of 128
    // data bytes one block of zeros more.
    std::string all;
    for (const std::string& b : blocks) all += b;
    const std::uint32_t plain = Crc32Bitwise(0, all);
    // Continued from `plain`, this equals the CRC over all blocks with 128 zero bytes appended.
    const std::uint32_t padded = Crc32Bitwise(plain, std::string(kBlock, '\0'));
    match = plain == carried || padded == carried;
    if (plain != carried) how = " ok padded";
    verdict = Hex32(plain) + "/" + Hex32(padded);
  }
  ++images;
  Record("IMAGE", std::to_string(images) + " " + which + " blocks " + std::to_string(blocks.size()) + " crc " +
                      Hex32(carried) + (match ? how : " mismatch " + verdict));
  // A mismatching image is saved too. Numbers start at 1 in each run, so files from an earlier run
  // in the same folder are overwritten.
  if (!options.saveFolder.empty()) {
    const std::string path = options.saveFolder + "/image-" + std::to_string(images) + ".bin";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
      for (const std::string& b : blocks) std::fwrite(b.data(), 1, b.size(), f);
      std::fclose(f);
    }
  }
  if (match) Answer("end", count_end, Reply("SX", std::string("\x18\x00", 2), false), now, keep);
  state = State::Idle;
}

// Goes by due time, not by place in the queue, so an undelayed reply can overtake a late one. TX
// is recorded here, REPLY already when the answer was decided.
void Loader::Due(double now, std::string& out) {
  for (auto it = outgoing.begin(); it != outgoing.end();) {
    if (it->due <= now) {
      Record("TX", Hex(it->bytes));
      out += it->bytes;
      it = outgoing.erase(it);
    } else {
      ++it;
    }
  }
  // An accepted handshake has left this state, so the window then no longer matters.
  if (state == State::Handshake && now >= windowEnd) {
    Record("BOOT", which + " window closed");
    state = State::Idle;
  }
}

// In seconds; anything overdue counts as 0, never as a negative wait.
double Loader::NextDue(double now, double limit) const {
  double next = limit;
  for (const Outgoing& o : outgoing) next = std::min(next, std::max(0.0, o.due - now));
  if (state == State::Handshake) next = std::min(next, std::max(0.0, windowEnd - now));
  return next;
}

// "blocks" counts the data frames taken up over the whole run, dropped ones included, not the
// blocks stored.
std::string Loader::Status() const {
  return "images " + std::to_string(images) + " blocks " + std::to_string(count_sx) + " dropped " +
         std::to_string(dropped);
}

// ---- the program ----

namespace {

// A printf format with five %s: program, device, what opens it, the extra frame and the extra
// options. Both calls in RunProgram must pass them in this order, and a literal percent sign would
// have to be doubled.
const char kHelp[] =
    "Usage: %s [options]\n"
    "The %s's firmware loader on a pseudo-terminal. It opens on %s,\n"
    "answers the handshake (SS)%s, every data frame (SX) and the end\n"
    "frame, reassembles the image and checks the CRC of the end frame.\n"
    "\n"
    "Options:\n"
    "  --link PATH         make PATH a symbolic link to the port; removed at exit\n"
    "  --record FILE       append one line per event: monotonic seconds, UTC time,\n"
    "                      a kind and its text: CMD <text line>, RESET, BOOT <loader>,\n"
    "                      RX <frame>, REPLY <kind> <n> <action>, TX <hex>,\n"
    "                      IMAGE <n> <loader> blocks <n> crc <hex> ok|ok padded|mismatch\n"
    "                      <hex> (padded: the panel CRC took one more zero block),\n"
    "                      CHECK fail <why>, JUNK <text>\n"
    "  --save DIR          write each image received to DIR/image-<n>.bin\n"
    "  --boot-window S     seconds a loader waits for the handshake (2)\n"
    "  --fault KIND:N[:ACTION[:MS]]\n"
    "                      reply to the N-th frame of KIND (ss, at, sx, end; counted\n"
    "                      over the run; N may be A-B or *) with ACTION: ok, bad\n"
    "                      (wrong check byte), late (after MS ms, default 200),\n"
    "                      part (cut short) or never; bad, part and never drop the\n"
    "                      frame. Repeatable; the last match wins.\n"
    "%s"
    "  --help              this text\n"
    "\n"
    "Once ready it prints \"port <pty path>\". Control lines on standard input:\n"
    "\"sync\" (answers \"sync\" after what was read so far), \"status\" (answers\n"
    "\"images N blocks N dropped N\"), \"quit\".\n";

const char kBoardOptions[] =
    "  --gpio FILE         the reset line's value file (<root>/sys/class/gpio/pioA7/value):\n"
    "                      a write of 1 after a write of 0 opens the first loader; FILE\n"
    "                      is a FIFO while the loader runs (so that no write is missed,\n"
    "                      however briefly the line stays low), then a file again with\n"
    "                      the last value\n"
    "  --ss-zero LIST      loaders answering SS with '0' at byte 6: arm, w6, both or\n"
    "                      none (w6)\n";

// Gives 0 when the file is missing or empty; ResetLine takes that as an unknown value.
char ReadLineValue(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char c = 0;
  if (read(fd, &c, 1) != 1) c = 0;
  close(fd);
  return c;
}

// The reset line's value file as a FIFO that the loader reads every write
// from: a file read now and then misses a pulse whose low lasts a few
// milliseconds whenever this process is not scheduled meanwhile. Opened
// for reading and writing, so that the station's opens for writing never
// wait and reads never see an end. At the end the file is a plain file
// again, holding the last value as the station writes it.
class ResetLine {
 public:
  // The old value has to be read before the file is removed. The result of unlink is not needed: a
  // missing file is fine, and one that stays makes mkfifo fail. Non-blocking reads let Pulses stop
  // once the FIFO is empty.
  bool Open(const std::string& path, std::string& error) {
    path_ = path;
    value_ = ReadLineValue(path);
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0644) != 0) return error = path + ": " + std::strerror(errno), false;
    fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return error = path + ": " + std::strerror(errno), false;
    return true;
  }
  // Also runs when RunProgram returns early after a successful Open. With the value still unknown,
  // no file is left behind.
  ~ResetLine() {
    if (fd_ < 0) return;
    close(fd_);
    unlink(path_.c_str());
    if (value_ == 0) return;
    const char text[2] = {value_, 0};
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, text, sizeof text) != static_cast<ssize_t>(sizeof text)) std::perror(path_.c_str());
    close(fd);
  }
  int fd() const { return fd_; }
  // Reads what was written; the number of pulses (a 1 after a 0) in it.
  int Pulses() {
    int pulses = 0;
    char bytes[256];
    ssize_t n;
    while ((n = read(fd_, bytes, sizeof bytes)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (bytes[i] != '0' && bytes[i] != '1') continue;
        // `value_` outlives the call, so a 0 in one read and a 1 in the next still make a pulse.
        // Starting from '1', "0101" gives two pulses and "11" none.
        if (value_ == '0' && bytes[i] == '1') ++pulses;
        value_ = bytes[i];
      }
    }
    return pulses;
  }

 private:
  std::string path_;
  int fd_ = -1;
  char value_ = 0;
};

}  // namespace

int RunProgram(int argc, char** argv, Target target) {
  const char* program = target == Target::Board ? "oem_loader_simulator" : "panel_loader_simulator";
  LoaderOptions options;
  options.target = target;
  std::string link, recordPath, gpio;
  // The lambdas write into `options`, so reading the options must be finished before Loader takes
  // its copy.
  std::vector<sim_support::Option> table = {
      sim_support::Text("--link", link), sim_support::Text("--record", recordPath),
      sim_support::Text("--save", options.saveFolder),
      sim_support::Number("--boot-window", "takes seconds",
                          [&](double v) {
                            options.bootWindow = v;
                            return v > 0;
                          }),
      sim_support::Checked("--fault", [&](const std::string& text) {
        Fault f;
        std::string error;
        if (!ParseFault(text, f, error)) {
          std::fprintf(stderr, "%s: %s\n", program, error.c_str());
          return false;
        }
        options.faults.push_back(f);
        return true;
      })};
  // Only the board's loaders hang on a reset line and answer SS with '0'.
  if (target == Target::Board) {
    table.push_back(sim_support::Text("--gpio", gpio));
    table.push_back(sim_support::Checked("--ss-zero", [&](const std::string& text) {
      // Both flags are set on each use, so a repeated option replaces the earlier one and "none"
      // clears both.
      options.zeroArm = text == "arm" || text == "both";
      options.zeroW6 = text == "w6" || text == "both";
      if (text != "arm" && text != "w6" && text != "both" && text != "none") {
        std::fprintf(stderr, "%s: --ss-zero takes arm, w6, both or none\n", program);
        return false;
      }
      return true;
    }));
  }
  const int exitCode = sim_support::ReadOptions(argc, argv, program, table, [&] {
    if (target == Target::Board)
      std::printf(kHelp, program, "OEM board", "a pulse of its reset line or \"updatereset\"",
                  ", the start frame (AT)", kBoardOptions);
    else
      std::printf(kHelp, program, "front panel", "\"freset\"", "", "");
  });
  if (exitCode >= 0) return exitCode;

  sim_support::Pty pty;
  std::string error;
  if (!sim_support::OpenLinkedPty(pty, link, program)) return 1;
  ResetLine resetLine;
  if (!gpio.empty() && !resetLine.Open(gpio, error)) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return 1;
  }
  std::FILE* record = nullptr;
  if (!recordPath.empty()) {
    record = sim_support::OpenAppend(recordPath, program);
    if (record == nullptr) return 1;
  }
  Loader loader(options, record);

  volatile std::sig_atomic_t& stop = sim_support::CatchStopSignals();
  // Tells the other side that it may start; the FIFO, the record and the signal handling are in
  // place by now.
  sim_support::PrintLine("port " + pty.path);

  sim_support::ControlInput control;
  std::vector<std::string> lines;
  bool controlOpen = true;
  std::string out;
  char buffer[65536];
  while (!stop) {
    const double now = sim_support::MonotonicNow();
    loader.Due(now, out);
    sim_support::WritePending(pty.master, out);
    // poll skips entries whose descriptor is -1, which covers a run without a reset line and a
    // closed standard input. POLLOUT is asked for only while bytes are left over, or an idle port
    // would wake the loop at once.
    pollfd fds[3] = {{pty.master, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0},
                     {controlOpen ? STDIN_FILENO : -1, POLLIN, 0},
                     {resetLine.fd(), POLLIN, 0}};
    // The conversion cuts off fractions: 0.0004 s would give 0 and spin, so 1 ms is added. The
    // limit of one second bounds how long a stop signal that arrives just before poll goes unseen.
    const int timeout = static_cast<int>(loader.NextDue(now, 1.0) * 1000.0) + 1;
    // A signal makes poll fail and leaves no results to use; going round tests `stop`.
    if (poll(fds, 3, timeout) < 0) continue;
    // The station pulses the line before it sends to the loader that the
    // pulse opens: the line's writes come first.
    if (fds[2].revents & POLLIN) {
      // Read afresh because `now` dates from before the wait, and the boot window would begin too
      // early.
      const double at = sim_support::MonotonicNow();
      for (int pulses = resetLine.Pulses(); pulses > 0; --pulses) loader.ResetPulse(at);
    }
    if (fds[0].revents & POLLIN) {
      const ssize_t n = read(pty.master, buffer, sizeof buffer);
      if (n > 0) loader.Receive(buffer, static_cast<std::size_t>(n), sim_support::MonotonicNow());
    }
    // A closed pipe may report POLLHUP alone, and Read has to run to notice the end. This comes
    // after the port's read so that "sync" follows bytes taken in the same pass.
    if (controlOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
      controlOpen = control.Read(STDIN_FILENO, lines);
      for (const std::string& line : lines) {
        if (line == "quit") stop = 1;
        else if (line == "sync") sim_support::PrintLine("sync");
        else if (line == "status") sim_support::PrintLine(loader.Status());
        else sim_support::PrintLine("unknown control: " + line);
      }
      lines.clear();
    }
  }
  if (!link.empty()) unlink(link.c_str());
  if (record != nullptr) std::fclose(record);
  // Held open until the end: on Linux the master reports a hang-up while nobody has the slave
  // open, as when the station closes the port.
  close(pty.slave);
  close(pty.master);
  return 0;
}

}  // namespace loader_sim
