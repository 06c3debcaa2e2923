/*
 * Appends timestamped diagnostic text to a string the caller owns, so successive calls accumulate.
 * DEBUG_OUTPUT lets DEBUG_OUTPUT_HEAD write the stamp and tag, then adds its message. The time
 * comes from at_wall_clock, so a replaced clock shows here too.
 */
#include "AtDebugText.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "AtChannelSeams.h"
#include "Vandra_Logger.h"

void DEBUG_OUTPUT_HEAD(const char* tag, const char* colour, const char* file, int line, std::string& out) {
  const timespec now = at_wall_clock();
  std::tm local{};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%d-%H:%M:%S", &local);
  char micro[24];  // room for any long: tv_nsec comes from a seam in tests
  // Nanoseconds become six zero-padded digits: 5000000 ns gives ".005000 ".
  std::snprintf(micro, sizeof micro, ".%06ld ", static_cast<long>(now.tv_nsec / 1000));
  out += stamp;
  out += micro;
  if (colour != nullptr) out += colour;
  out += '[';
  out += tag != nullptr && tag[0] != '\0' ? std::string(tag) : Vandra::Logger::lineinfo(file != nullptr ? file : "", line);
  out += "]\033[0m";
}

void DEBUG_OUTPUT(const char* tag, const char* colour, const char* file, int line, std::string& out,
                  const char* format, ...) {
  DEBUG_OUTPUT_HEAD(tag, colour, file, line, out);
  va_list args;
  va_start(args, format);
  // The measuring pass uses up `args`, so the formatting pass needs its own copy.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  if (n > 0) {
    // One extra byte takes vsnprintf's terminating zero; the resize drops it again.
    std::string message(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(&message[0], message.size(), format, again);
    message.resize(static_cast<std::size_t>(n));
    out += message;
  }
  va_end(again);
  va_end(args);
  // With an empty message this sees the head's final 'm' and still ends the line.
  if (out.empty() || out.back() != '\n') out += '\n';
}

void DEBUG_OUTPUT_BINS(const void* data, int count, std::string& out) {
  out += Vandra::Logger::HexDump(static_cast<const unsigned char*>(data), count);
}
