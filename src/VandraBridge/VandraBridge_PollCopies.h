#pragma once
// The one-second poll's previous copies (VandraBridge_Poll.h), kept apart
// from the poll so that the writers that store a block themselves (the REST
// mirror of a recording channel and of the station id) can mark it seen
// without pulling the whole poll in, and the transmitting flag that the poll
// rewrites on every tick. Event-loop thread only, but for the flag, which
// the front panel's thread reads as it stands.

#include <cstdint>

#include "shm.h"
#include "shm_accessors.h"

constexpr int kPollChannels = 5;

// The previous copies and the blocks read this tick, for the life of the
// process, zeroed at first use.
struct PollState {
  bool firstDone;
  uint8_t OriSysCtrlFlag;
  uint8_t OriCorsMaskAngle;
  EthUsr OriEthUsrConfig[kPollChannels];
  NtripServerUsr OriNtripServerUsr[kPollChannels];
  NtripClientUsr OriNtripClientUsr;
  NtripCasterUsr oriNtripCasterConfig;
  char OriStationID[16];
  RecUsrConfig OriRecUsr[kPollChannels];
  RecUsrFtpConfig OriftpCfg[kPollChannels];
  tag_SerialPortConfig Com1Config;
  tag_SerialPortConfig OriCom1Config;
  bool ok;
  LocalNetConfig OriLocalNetUsr;
  CorsConfigPara corsSysConfig;
  CorsConfigPara OriCorsSysConfig;
  AntennaConfig oriAntConfig;
  WifiCfg OriWifiCfg;
  PPPDialConfig oriPPPInfo;
  CorsMonitorPara mnt;
  int OldFtpLogin;
  int32_t OldPingIp[4];
  // The station id the board was last given (VandraBridge_StationIDToBoard).
  char SentStationID[16];
};

PollState& VandraBridge_PollCopies();

// 1 while a TCP/UDP channel, an NTRIP upload, the NTRIP client or caster 1
// is enabled in the configuration record, else 0; rewritten on every tick
// (the front panel shows it as the transmitting flag).
extern int TransStaus;

// The station stored recording channel `n` (1 to 5) or the station id into
// the configuration record itself (the REST mirror): the stored bytes become
// the poll's previous copy, so they are not applied back to the channel.
// Event-loop thread.
void VandraBridge_Poll_StationWroteRecord(int n);
void VandraBridge_Poll_StationWroteStationID();
// The same for the mask angle the REST API set in the module: the module
// already told the board, and the poll must not send the block again.
void VandraBridge_Poll_StationWroteMaskAngle();

namespace VandraBridge_PollSeams {
// Forgets every previous copy: the next tick is a first tick again.
void Reset();
}  // namespace VandraBridge_PollSeams
