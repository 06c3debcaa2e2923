#pragma once
// A diagnostic dump of the board's binary ionospheric scintillation log:
// one text line per signal block, fields joined by '|' (seconds of the GPS
// week, satellite number, the two satellite values, signal type, the four
// signal values). Nothing in the station calls it.
//
// Contract:
// - The frame is one whole log in the OEM4 framing; its sync bytes, id and
//   checksum are the caller's concern. The header is taken as 28 bytes and
//   the message as the length of header bytes 8..9: the walk never reads
//   past 28 + that length, and counts that would lead past it end the walk
//   with a line on standard output.
// - No state; any thread.

// Prints "Sat_Number = n", the data lines and "index = i" (the frame offset
// reached) on standard output. What the last print returned; -1 for a null
// frame.
int Decode_IonoScin_Bin2Ascii(const unsigned char* frame);
// Appends the data lines to the zero-terminated text, whole lines only,
// never letting it grow beyond capacity bytes with its terminator.
void Decode_IonoScin_Bin2Ascii2(const unsigned char* frame, char* text, int capacity);
