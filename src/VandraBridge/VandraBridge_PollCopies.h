#pragma once
// The one-second poll's previous copies, kept apart from the poll so that
// the writers that store a block themselves (the REST mirror of a recording
// channel and of the station id) can mark it seen without pulling the whole
// poll in. Event-loop thread only.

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
};

PollState& VandraBridge_PollCopies();
