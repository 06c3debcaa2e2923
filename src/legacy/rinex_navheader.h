#pragma once
// The fixed header of the older recorder's RINEX 3.04 mixed navigation file
// (the JW edition writes it at the start of a user's navigation file), and
// the creation date that the older RINEX writer's navigation and 2.10
// observation headers stamp into their PGM / RUN BY / DATE line: the date
// and the whole hhmmss of the board's last ZDA sentence, read from the
// station's NMEA segment.
//
// Plain functions without state, on the caller's thread; the NMEA segment
// must exist (the station creates it at start). The accessor brackets its
// read with the segment's semaphore.

#include <cstddef>

// Kept for the older recorder, which names it; it holds nothing.
class Rinex_Header {
 public:
  Rinex_Header() {}
};

// Writes the four 80-column lines of the 3.04 header, each ended by a line
// feed, and a terminating zero into `buffer`: never more than `capacity`
// bytes with the terminator, the rest cut off (nothing at all for a
// capacity of 0). The whole header takes 325 bytes.
void Rinex_Header_Get(char* buffer, size_t capacity);

// "YYYYMMDD hhmmss UTC" (the year in four columns) of the ZDA record, into
// `text` of `size` bytes, terminated. A ZDA never filled gives zeros.
void RinexZdaDateText(char* text, size_t size);
