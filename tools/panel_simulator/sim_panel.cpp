/*
 * Plays the panel's side of the serial line: control lines become request frames, and the frames
 * that come back are matched with the requests that await an answer. Control builds a frame, Queue
 * gives its pieces their due times, and Expect notes the answer wanted. Poll later hands out the
 * due pieces and fails overdue requests, while Receive cuts incoming bytes into frames and Check
 * settles them against the same list. Nothing here locks that shared state, so the calls must come
 * from one thread.
 */
#include "sim_panel.h"

#include "sim_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace panel_sim {

namespace {

// Bytes 0-2 hold the sync, 4-5 the message id and 8-9 the payload length, low byte first; Header
// leaves the rest zero.
constexpr std::size_t kHeader = 28;
constexpr std::size_t kCrc = 4;
constexpr std::size_t kAck = kHeader + 1 + kCrc;
constexpr std::size_t kMaxPayload = 1024;  // longer requests are refused without an answer
constexpr std::size_t kLongestFrame = 8192;
const unsigned char kSync[3] = {0xAA, 0x44, 0x12};

std::uint16_t U16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

std::string Le(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// The whole text must be a number, so "12x" fails. On overflow strtol returns its limit, which the
// range test then refuses.
bool Integer(const std::string& text, long low, long high, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return *end == '\0' && value >= low && value <= high;
}

bool Seconds(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return *end == '\0' && std::isfinite(value) && value >= 0;
}

// The text after the first `skip` words of a line.
std::string Rest(const std::string& line, int skip) {
  std::size_t at = 0;
  for (int i = 0; i < skip; ++i) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) return "";
    at = line.find_first_of(" \t", at);
    if (at == std::string::npos) return "";
  }
  at = line.find_first_not_of(" \t", at);
  return at == std::string::npos ? "" : line.substr(at);
}

const char* FixedName(std::uint16_t id) {
  switch (id) {
    case 0: return "restore";
    case 1: return "reboot";
    case 10: return "shutdown";
    case 12: return "sync";
    default: return nullptr;
  }
}

// A fixed frame the station sends on its own (sync, reboot, shutdown,
// restore): its own header with payload length 1, the byte 1.
bool StationFrame(const std::string& frame) {
  if (frame.size() != kAck) return false;
  const std::uint16_t id = U16(frame, 4);
  return FixedName(id) != nullptr && frame.compare(0, kHeader, Header(id, 1)) == 0 && frame[kHeader] == 1;
}

}  // namespace

// Feeding a message's own CRC after it, low byte first, brings the register back to 0; FrameCutter
// and Check both rely on this.
std::uint32_t Crc32Update(std::uint32_t crc, unsigned char byte) {
  crc ^= byte;
  for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  return crc;
}

// Starts at 0 and is not inverted at the end, unlike the usual CRC-32 of zlib, so that function
// cannot replace it as it is.
std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0;
  for (char c : bytes) crc = Crc32Update(crc, static_cast<unsigned char>(c));
  return crc;
}

std::string Header(std::uint16_t id, std::uint16_t payloadLength) {
  std::string h(kHeader, '\0');
  h.replace(0, 3, reinterpret_cast<const char*>(kSync), 3);
  h.replace(4, 2, Le(id, 2));
  h.replace(8, 2, Le(payloadLength, 2));
  return h;
}

// The length field has 16 bits, so the caller must keep the payload to 65535 bytes; Control does.
// An empty payload makes a frame of 28 + 4 = 32 bytes.
std::string Frame(std::uint16_t id, const std::string& payload) {
  std::string f = Header(id, static_cast<std::uint16_t>(payload.size())) + payload;
  return f + Le(Crc32(f), 4);
}

bool ParseHex(const std::string& text, std::string& bytes) {
  bytes.clear();
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (high >= 0) return false;
      continue;
    }
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return false;
    if (high < 0) {
      high = v;
    } else {
      bytes += static_cast<char>(high << 4 | v);
      high = -1;
    }
  }
  return high < 0;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    out += digits[u >> 4];
    out += digits[u & 15];
  }
  return out;
}

// Finds a frame's end by the running CRC reaching 0 at 32 bytes or more, not by the length field,
// which in a status answer repeats the request's. The partial frame and its CRC stay between
// calls, so a frame may come in pieces.
void FrameCutter::Feed(const char* bytes, std::size_t count, std::vector<std::string>& frames) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (frame.size() < sizeof kSync && b != kSync[frame.size()]) {
      // The byte that breaks a sync may begin the next one: in AA AA 44 12 the second AA starts
      // the frame. This simple restart is enough because AA occurs only once in the sync.
      frame.clear();
      crc = 0;
      if (b != kSync[0]) continue;
    }
    frame += static_cast<char>(b);
    crc = Crc32Update(crc, b);
    if ((frame.size() >= kHeader + kCrc && crc == 0) || frame.size() >= kLongestFrame) {
      frames.push_back(frame);
      frame.clear();
      crc = 0;
    }
  }
}

std::string FrameCutter::TakeUnfinished() {
  std::string out;
  out.swap(frame);
  crc = 0;
  return out;
}

Panel::Panel(PanelOptions opts, std::FILE* recordFile) : options(opts), record(recordFile) {}

void Panel::Record(const char* kind, const std::string& text) { sim_support::RecordLine(record, kind, text); }

std::string Panel::StatusLine() const {
  std::ostringstream s;
  s << "sent " << tally.sent << " received " << tally.received << " ok " << tally.ok << " fail " << tally.failed
    << " unsolicited " << tally.unsolicited << " pending " << expected.size();
  return s.str();
}

void Panel::Queue(const std::string& bytes) {
  ++tally.sent;
  const double now = sim_support::MonotonicNow();
  // Due times never go backwards, even across a change of pace; Poll relies on this by looking
  // only at the front piece.
  double due = std::max(now, lastDue + paceSeconds);
  if (paceBytes == 0) {
    outgoing.push_back({due, bytes});
    lastDue = due;
    return;
  }
  // With "pace 10 50" and nothing queued before, a frame of 32 bytes goes out as 10, 10, 10 and 2
  // bytes, 50 ms apart, the last 150 ms after the first.
  for (std::size_t at = 0; at < bytes.size(); at += paceBytes) {
    outgoing.push_back({due, bytes.substr(at, paceBytes)});
    lastDue = due;
    due += paceSeconds;
  }
}

// Call it after Queue: the deadline counts from lastDue, when the request's last piece is due, so
// slow pacing does not eat into the answer's time. A `value` of -1 accepts 0 or 1.
void Panel::Expect(Kind kind, std::uint16_t id, const std::string& frame, int value, double timeout) {
  expected.push_back({kind, id, frame.substr(0, kHeader), value, lastDue + timeout});
}

// What the station answers to a well-formed request.
void Panel::ExpectReplyTo(const std::string& frame) {
  const std::uint16_t id = U16(frame, 4);
  const std::size_t length = U16(frame, 8);
  if (length > kMaxPayload) return;
  const double t = options.replyTimeout;
  const unsigned char first = length > 0 ? static_cast<unsigned char>(frame[kHeader]) : 0;
  switch (id) {
    // A payload too short for the message is expected to bring 0: message 2 with 3 bytes expects
    // 0, with 4 bytes 1.
    case 2: case 3: case 4:
      return Expect(Kind::Ack, id, frame, length >= 4 ? 1 : 0, t);
    case 5: case 6:
      return Expect(Kind::Ack, id, frame, length >= 2 ? 1 : 0, t);
    case 7:
      return Expect(Kind::Ack, id, frame, length >= 1 ? 1 : 0, t);
    case 8:
      return Expect(Kind::Ack, id, frame, length >= 1 ? -1 : 0, t);
    // An empty request expects 0 and one whose first byte is 0 expects 1, both within the normal
    // timeout; any other may bring either value and gets the format timeout.
    case 9:
      if (length == 0) return Expect(Kind::Ack, id, frame, 0, t);
      if (first == 0) return Expect(Kind::Ack, id, frame, 1, t);
      return Expect(Kind::Ack, id, frame, -1, options.formatTimeout);
    case 12:
      return Expect(Kind::Fixed, 12, frame, 1, t);
    case 13:
      return Expect(Kind::Fixed, 13, frame, -1, t);
    case 256:
      return Expect(Kind::Status, id, frame, -1, t);
    case 512:
      return Expect(Kind::Json, id, frame, -1, t);
    case 514:
      return Expect(Kind::Echo, id, frame, -1, t);
    default:
      return;  // no answer
  }
}

// An empty result means a match. Check has already refused frames under 32 bytes, so the header
// bytes can be read here.
std::string Panel::Mismatch(const Expectation& e, const std::string& f) const {
  auto value = [&e, &f]() -> std::string {
    const int v = static_cast<unsigned char>(f[kHeader]);
    if (e.value >= 0 ? v == e.value : (v == 0 || v == 1)) return "";
    return "value " + std::to_string(v);
  };
  switch (e.kind) {
    case Kind::Ack:
      if (f.size() != kAck) return "length " + std::to_string(f.size()) + " for an acknowledge";
      if (f.compare(0, kHeader, e.header) != 0) return "header differs from the request's";
      return value();
    case Kind::Fixed:
      if (f.size() != kAck || f.compare(0, kHeader, Header(e.id, 1)) != 0) return "not the fixed frame " + std::to_string(e.id);
      return value();
    case Kind::Status: {
      // Byte 20 of the answer sets its size: 1 means 128 bytes, anything else 126. It may differ
      // from the request's, so it is zeroed in both copies before the headers are compared.
      const bool wide = f.size() > kHeader && f[20] == 1;
      if (f.size() != (wide ? 128u : 126u)) return "status of " + std::to_string(f.size()) + " bytes with byte 20 = " + std::to_string(f[20]);
      std::string h = f.substr(0, kHeader), r = e.header;
      h[20] = r[20] = 0;
      if (f[21] != 0 || h != r) return "header differs from the request's";
      return "";
    }
    case Kind::Json:
      if (f.compare(0, kHeader, e.header) != 0) return "header differs from the request's";
      return "";
    case Kind::Echo:
      if (f.size() != kHeader + kCrc || f.compare(0, kHeader, e.header) != 0) return "not the request's header";
      return "";
  }
  return "unknown";
}

void Panel::Check(const std::string& frame) {
  ++tally.received;
  Record("RX", Hex(frame));
  if (frame.size() < kHeader + kCrc || Crc32(frame) != 0) {
    ++tally.failed;
    Record("CHECK", "fail frame of " + std::to_string(frame.size()) + " bytes whose CRC does not check");
    return;
  }
  std::string firstWhy;
  // Oldest request first, and one frame settles one request. An answer may overtake an earlier
  // one, which then stays pending until its own answer or deadline.
  for (auto e = expected.begin(); e != expected.end(); ++e) {
    const std::string why = Mismatch(*e, frame);
    if (!why.empty()) {
      if (firstWhy.empty()) firstWhy = "answer to " + std::to_string(e->id) + ": " + why;
      continue;
    }
    std::string what;
    switch (e->kind) {
      case Kind::Ack: what = "ack " + std::to_string(static_cast<unsigned char>(frame[kHeader])); break;
      case Kind::Fixed:
        what = std::string(e->id == 12 ? "sync " : "verify ") + std::to_string(static_cast<unsigned char>(frame[kHeader]));
        break;
      case Kind::Status: what = "status " + std::to_string(frame.size()); break;
      case Kind::Json: what = "json " + std::to_string(frame.size() - kHeader - kCrc); break;
      case Kind::Echo: what = "echo"; break;
    }
    Record("CHECK", "ok " + what + " to " + std::to_string(e->id));
    ++tally.ok;
    expected.erase(e);
    return;
  }
  // Tried after the requests, so a sync frame counts as the answer to a pending message 12 and as
  // unsolicited only when none waits.
  if (StationFrame(frame)) {
    ++tally.unsolicited;
    Record("CHECK", std::string("unsolicited ") + FixedName(U16(frame, 4)));
    return;
  }
  ++tally.failed;
  Record("CHECK", "fail unexpected frame" + (firstWhy.empty() ? std::string() : " (" + firstWhy + ")"));
}

void Panel::Receive(const char* bytes, std::size_t count) {
  if (count == 0) return;
  lastByte = sim_support::MonotonicNow();
  std::vector<std::string> frames;
  cutter.Feed(bytes, count, frames);
  for (const std::string& f : frames) Check(f);
}

void Panel::Poll(std::string& out, std::string& answer) {
  const double now = sim_support::MonotonicNow();
  while (!outgoing.empty() && outgoing.front().due <= now) {
    Record("TX", Hex(outgoing.front().bytes));
    out += outgoing.front().bytes;
    outgoing.pop_front();
  }
  // An incomplete frame is passed on once the line has been quiet. Feed would already have cut it
  // had its CRC checked, so Check counts it as failed.
  if (cutter.Holding() && now - lastByte >= options.quiet) Check(cutter.TakeUnfinished());
  // The whole list is searched, since deadlines are not in order: a format request may outlast one
  // sent after it.
  for (auto e = expected.begin(); e != expected.end();) {
    if (e->deadline > now) {
      ++e;
      continue;
    }
    ++tally.failed;
    Record("CHECK", "fail no answer to " + std::to_string(e->id));
    e = expected.erase(e);
  }
  // Comes after the expiries so that the counts include failures found in this call. A negative
  // waitUntil means that no wait is set.
  if (waitUntil >= 0 && ((outgoing.empty() && expected.empty() && !cutter.Holding()) || now >= waitUntil)) {
    waitUntil = -1;
    answer = StatusLine();
  }
}

// Must cover each timed event of Poll, or the main loop could sleep past it, by up to `limit`.
double Panel::NextDue(double limit) const {
  const double now = sim_support::MonotonicNow();
  double next = now + limit;
  if (!outgoing.empty()) next = std::min(next, outgoing.front().due);
  for (const Expectation& e : expected) next = std::min(next, e.deadline);
  if (cutter.Holding()) next = std::min(next, lastByte + options.quiet);
  if (waitUntil >= 0) next = std::min(next, waitUntil);
  return std::max(0.0, next - now);
}

bool Panel::Control(const std::string& line, std::string& answer) {
  const std::vector<std::string> w = sim_support::Words(line);
  if (w.empty()) return true;
  Record("CTRL", line);
  const std::string& verb = w[0];
  long number = 0;
  std::string bytes;

  if (verb == "send" || verb == "badcrc" || verb == "text") {
    if (w.size() < 2 || !Integer(w[1], 0, 65535, number)) {
      answer = "error: " + verb + " needs a message id from 0 to 65535";
      return true;
    }
    if (verb == "text") {
      bytes = Rest(line, 2);
    } else if (!ParseHex(Rest(line, 2), bytes)) {
      answer = "error: the payload is not hex";
      return true;
    }
    if (bytes.size() > 65535) {
      answer = "error: payload too long";
      return true;
    }
    std::string frame = Frame(static_cast<std::uint16_t>(number), bytes);
    if (verb == "badcrc") frame[frame.size() - kCrc] = static_cast<char>(frame[frame.size() - kCrc] ^ 0xFF);
    Queue(frame);
    if (verb == "badcrc") {
      if (bytes.size() <= kMaxPayload) Expect(Kind::Ack, static_cast<std::uint16_t>(number), frame, 0, options.replyTimeout);
    } else {
      ExpectReplyTo(frame);
    }
    return true;
  }
  if (verb == "login") {
    if (w.size() < 2 || w.size() > 3 || !Integer(w[1], 0, 255, number)) {
      answer = "error: login needs a user type from 0 to 255 and the PIN digits";
      return true;
    }
    // "login 1 1234" gives the payload 01 31 32 33 34: the type as one byte, the PIN as text.
    const std::string frame = Frame(13, std::string(1, static_cast<char>(number)) + (w.size() == 3 ? w[2] : ""));
    Queue(frame);
    ExpectReplyTo(frame);
    return true;
  }
  if (verb == "raw") {
    if (!ParseHex(Rest(line, 1), bytes) || bytes.empty()) {
      answer = "error: raw needs hex bytes";
      return true;
    }
    // No answer is awaited even if the bytes make a whole request; what comes back is judged
    // against the other requests only.
    Queue(bytes);
    return true;
  }
  if (verb == "pace") {
    double ms = 0;
    if (w.size() != 3 || !Integer(w[1], 0, 1 << 20, number) || !Seconds(w[2], ms)) {
      answer = "error: pace needs a byte count and milliseconds";
      return true;
    }
    paceBytes = static_cast<std::size_t>(number);
    // Pieces already queued keep their times. With 0 bytes the spacing is dropped too, so that
    // whole frames follow without a gap.
    paceSeconds = paceBytes == 0 ? 0 : ms / 1000.0;
    return true;
  }
  if (verb == "wait") {
    double s = 0;
    if (w.size() != 2 || !Seconds(w[1], s)) {
      answer = "error: wait needs seconds";
      return true;
    }
    waitUntil = sim_support::MonotonicNow() + s;
    return true;
  }
  if (verb == "status" && w.size() == 1) {
    answer = StatusLine();
    return true;
  }
  return false;
}

}  // namespace panel_sim
