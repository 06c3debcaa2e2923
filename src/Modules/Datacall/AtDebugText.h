#pragma once
// Three debug text builders kept with the AT channel for diagnosing a modem
// by hand; nothing in the station calls them. Each appends to the caller's
// string, so no length can overrun it. Any thread.

#include <string>

// The local time as "<day>-hh:mm:ss.uuuuuu", a blank, the colour, "[tag]"
// (or "[<file name>:<line>]" when the tag is null or empty) and the colour
// reset ESC "[0m".
void DEBUG_OUTPUT_HEAD(const char* tag, const char* colour, const char* file, int line, std::string& out);
// The head and the formatted message, and a line feed when the message
// does not end with one.
void DEBUG_OUTPUT(const char* tag, const char* colour, const char* file, int line, std::string& out,
                  const char* format, ...) __attribute__((format(printf, 6, 7)));
// A hex dump of at most 10000 bytes, ten a row (the logger's own layout).
void DEBUG_OUTPUT_BINS(const void* data, int count, std::string& out);
