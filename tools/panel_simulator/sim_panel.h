#pragma once
// The simulated front panel behind one port: it builds the panel's request
// frames, puts them on the line whole or in paced pieces, cuts the
// station's answers into frames and checks each one against the request it
// answers (its length, its copy of the request's header, its value).
//
// Frames carry their own reference CRC (a bitwise CRC-32, not the
// station's table), so the station's CRC is checked against an independent
// computation. Single thread; the caller owns the port and the record file,
// writes what Poll hands out and feeds what it reads to Receive.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace panel_sim {

// Reflected CRC-32 of polynomial 0xEDB88320, initial value 0, no final
// inversion, computed bit by bit.
std::uint32_t Crc32Update(std::uint32_t crc, unsigned char byte);
std::uint32_t Crc32(const std::string& bytes);

// The 28-byte header of a panel frame: sync AA 44 12, the id, the payload
// length, zeros.
std::string Header(std::uint16_t id, std::uint16_t payloadLength);
// Header, payload and CRC.
std::string Frame(std::uint16_t id, const std::string& payload);

// Hex digits (blanks between pairs allowed) to bytes; false on anything
// else. Bytes to lower-case hex without blanks.
bool ParseHex(const std::string& text, std::string& bytes);
std::string Hex(const std::string& bytes);

// Cuts the station's frames out of its byte stream: a frame starts with
// AA 44 12 and ends at the first length of 32 bytes or more at which the
// CRC over the bytes so far is 0. (A reply's length follows from its id,
// not from the request header it copies, and a text reply has none of its
// own; an intact frame's CRC over itself is 0.) Bytes before a sync are
// skipped.
class FrameCutter {
 public:
  void Feed(const char* bytes, std::size_t count, std::vector<std::string>& frames);
  // The bytes of an unfinished frame, which are forgotten.
  std::string TakeUnfinished();
  bool Holding() const { return !frame.empty(); }

 private:
  std::string frame;
  std::uint32_t crc = 0;
};

struct PanelOptions {
  double replyTimeout = 1.0;    // seconds an answer may take
  double formatTimeout = 60.0;  // the same for message 9 (the card is formatted first)
  double quiet = 0.5;           // seconds after which an unfinished frame is given up
};

class Panel {
 public:
  Panel(PanelOptions options, std::FILE* record);

  // One control line; false for a line it does not know. `answer` is a line
  // to print at once ("" for none). See the program's --help.
  bool Control(const std::string& line, std::string& answer);
  // Bytes from the station.
  void Receive(const char* bytes, std::size_t count);
  // Everything due by now: bytes to write are appended to `out`; answers
  // that expired are failed; a finished "wait" leaves its line in `answer`.
  void Poll(std::string& out, std::string& answer);
  // Seconds until something is due (at most `limit`).
  double NextDue(double limit) const;

  struct Counts {
    int sent = 0;         // frames and raw pieces queued
    int received = 0;     // frames cut from the station's bytes
    int ok = 0;           // answers that matched their request
    int failed = 0;       // answers that did not, or never came
    int unsolicited = 0;  // the station's own fixed frames
  };
  const Counts& counts() const { return tally; }
  std::size_t pending() const { return expected.size(); }

 private:
  enum class Kind { Ack, Fixed, Status, Json, Echo };
  struct Expectation {
    Kind kind;
    std::uint16_t id;     // the request's
    std::string header;   // the request's 28 bytes
    int value;            // expected payload byte, -1 for 0 or 1
    double deadline;
  };
  struct Chunk {
    double due;
    std::string bytes;
  };

  void Queue(const std::string& bytes);
  void Expect(Kind kind, std::uint16_t id, const std::string& frame, int value, double timeout);
  void ExpectReplyTo(const std::string& frame);
  void Check(const std::string& frame);
  std::string Mismatch(const Expectation& e, const std::string& frame) const;
  std::string StatusLine() const;
  void Record(const char* kind, const std::string& text);

  PanelOptions options;
  std::FILE* record;
  std::size_t paceBytes = 0;  // 0: every frame in one write
  double paceSeconds = 0;
  double lastDue = 0;         // when the last queued chunk goes out
  std::deque<Chunk> outgoing;
  std::deque<Expectation> expected;
  FrameCutter cutter;
  double lastByte = 0;
  double waitUntil = -1;      // a "wait" in progress until then
  Counts tally;
};

}  // namespace panel_sim
