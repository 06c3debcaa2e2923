#pragma once
// The firmware loaders of the OEM board and of the front-panel controller,
// as the station's firmware upload meets them on their serial lines: a
// loader opens on a reset (the OEM board's reset line pulsed, the text
// "updatereset" for the board's second processor, "freset" for the panel),
// answers the handshake "SS" within its window, the start frame "AT" (board
// only), every data frame "SX" and the end frame, reassembles the image from
// the data frames and checks the CRC that the end frame carries. Replies can
// be scripted per frame: valid, with a wrong check byte, late, cut short or
// never; a frame answered wrongly, cut short or not at all is dropped (the
// loader takes it as lost), so the station must send it again.
//
// Frames are checked against an independent bitwise CRC and check byte, not
// the station's code. Single thread; the program owns the port and the
// record, feeds what it reads to Receive and writes what Due hands out.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace loader_sim {

enum class Target { Board, Panel };

// Reflected CRC-32 of polynomial 0xEDB88320 continued from `crc` (no
// inversions), bit by bit.
std::uint32_t Crc32Bitwise(std::uint32_t crc, const std::string& bytes);

// XOR of bytes [from, to).
unsigned char XorOf(const std::string& bytes, std::size_t from, std::size_t to);

// A reply "$$", two type letters, `body`, the check byte (XORed with 0xFF
// when `badCheck`) and CR LF.
std::string Reply(const char* type, const std::string& body, bool badCheck);

// What the loader does with one frame.
enum class Action { Ok, Bad, Never, Late, Part };
struct Fault {
  std::string kind;  // "ss", "at", "sx", "end"
  int from = 1;      // frames of that kind counted from 1 over the run
  int to = 1;
  Action action = Action::Ok;
  int ms = 0;  // delay of Late
};
// "KIND:N[:ACTION[:MS]]", N a number, "A-B" or "*"; ACTION ok, bad, never,
// late (MS milliseconds, default 200) or part. False with `error`.
bool ParseFault(const std::string& text, Fault& fault, std::string& error);

struct LoaderOptions {
  Target target = Target::Board;
  double bootWindow = 2.0;      // seconds a loader waits for the handshake
  bool zeroArm = false;         // the board's first loader answers SS with '0' at byte 6
  bool zeroW6 = true;           // the second processor's loader does
  std::string saveFolder;       // when set: image-<n>.bin with the blocks received
  std::vector<Fault> faults;
};

class Loader {
 public:
  Loader(LoaderOptions options, std::FILE* record);

  // The board's reset line was pulsed (low, then high).
  void ResetPulse(double now);
  // Bytes from the station.
  void Receive(const char* bytes, std::size_t count, double now);
  // Bytes due by `now`, appended to `out`; a loader window that expired
  // closes.
  void Due(double now, std::string& out);
  // Seconds until something is due (at most `limit`).
  double NextDue(double now, double limit) const;
  // "images N blocks N resent N".
  std::string Status() const;

 private:
  enum class State { Idle, Handshake, Start, Data };
  void Line(const std::string& line, double now);
  void Frame(const std::string& frame, double now);
  void Open(const char* which, bool zero, double now);
  void Answer(const char* kind, int index, const std::string& reply, double now, bool& keep);
  void EndOfImage(const std::string& frame, double now, bool& keep);
  void Record(const char* kind, const std::string& text);

  struct Outgoing {
    double due;
    std::string bytes;
  };

  LoaderOptions options;
  std::FILE* record;
  State state = State::Idle;
  std::string which;  // "arm", "w6", "panel"
  bool zero = false;
  double windowEnd = 0;
  std::string pending;  // bytes not yet cut into a frame or a line
  std::vector<Outgoing> outgoing;
  std::vector<std::string> blocks;
  int count_ss = 0, count_at = 0, count_sx = 0, count_end = 0;
  int images = 0;
  int dropped = 0;
};

// The program around a loader (both simulators' main).
int RunProgram(int argc, char** argv, Target target);

}  // namespace loader_sim
