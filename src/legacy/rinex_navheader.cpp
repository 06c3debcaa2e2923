/*
 * Reads the board's ZDA record into a date text, which is the one variable field in an otherwise
 * literal navigation header.
 */
#include "rinex_navheader.h"

#include <cstdio>
#include <cstring>

#include "DateTime.h"
#include "shm_accessors.h"

void RinexZdaDateText(char* text, size_t size) {
  if (text == nullptr || size == 0) return;
  DateTime when;
  tga_Zda_Info zda;
  // The read's outcome is not checked, so zeros stand in for anything it leaves unset.
  std::memset(&zda, 0, sizeof zda);
  FirmwareReadNmeaZdaMsg(&zda);
  when.SetDateFromZda(zda);
  when.SetTimeFromZda(zda);
  // 7 March 2024, 09:05:02 gives "20240307 090502 UTC", 19 characters.
  std::snprintf(text, size, "%4d%02d%02d %02d%02d%02d UTC", when.GetYear(), when.GetMonth(), when.GetDay(),
                when.GetHour(), when.GetMinute(), when.GetSecond());
}

void Rinex_Header_Get(char* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return;
  char date[64];
  RinexZdaDateText(date, sizeof date);
  // Those 19 characters plus the blank after them fill columns 41 to 60, so the label starts at
  // column 61.
  std::snprintf(buffer, capacity,
                "     3.04           N: GNSS NAV DATA    M: MIXED NAV DATA   RINEX VERSION / TYPE\n"
                "PQM                 Tesrik Technology   %s PGM / RUN BY / DATE \n"
                "    18                                                      LEAP SECONDS        \n"
                "                                                            END OF HEADER       \n",
                date);
}
