#pragma once
// ShareMemory: one object holding copies of all three shared records and
// working copies of the blocks the older code base edits (TCP/UDP users,
// recording users, their state bytes and start flags, the link bits, the
// serial ports, the casters and the tracked-signal set). refresh() reads the
// records and fills the working copies; update() puts the working copies back
// into the record copies and writes the three records whole.
//
// Owned by its caller, used on one thread; the records are reached only
// through the whole-record accessors. The object is about 45 KB: keep it off
// small stacks.

#include <bitset>
#include <cstdint>

#include "shm.h"

class ShareMemory {
 public:
  void refresh();
  void update();

  CorsConfigPara config;
  CorsMonitorPara monitor;
  NmeaInfo nmea;

  EthUsr ethUsr[5];
  RecUsrConfig recUsr[5];
  uint8_t recStateFlag[5];
  bool startRecFlag[5];
  std::bitset<8> ethLinkState;
  tag_SerialPortConfig com[2];
  NtripCasterUsr caster[2];
  std::bitset<16> sateFreqTrack;
};
