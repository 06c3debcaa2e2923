/*
 * Moves data between the shared records and the object's members. Call refresh() before update(),
 * which writes all three records whole from whatever the members hold. For blocks with a working
 * copy, edit that copy: update() overwrites the one inside config or monitor.
 */
#include "shm_snapshot.h"

#include <cstring>

#include "shm_accessors.h"

void ShareMemory::refresh() {
  WebReadConfig(&config);
  WebReadMonitor(&monitor);
  WebReadNmea(&nmea);
  for (int i = 0; i < 5; ++i) {
    ethUsr[i] = config.EthUsr[i];
    recUsr[i] = config.RecUsr[i];
    recStateFlag[i] = monitor.RecStateFlag[i];
    startRecFlag[i] = monitor.StartRecFlag[i] != 0;
  }
  ethLinkState = std::bitset<8>(monitor.EthLinkState);
  std::memcpy(com, config.COM, sizeof com);
  std::memcpy(caster, config.NtripCasterUsr, sizeof caster);
  // Bits above the low 16 are dropped, so 0x12345 is written back as 0x2345.
  sateFreqTrack = std::bitset<16>(static_cast<uint32_t>(config.SateFreqTrack) & 0xFFFFu);
}

void ShareMemory::update() {
  for (int i = 0; i < 5; ++i) {
    config.EthUsr[i] = ethUsr[i];
    config.RecUsr[i] = recUsr[i];
    monitor.RecStateFlag[i] = recStateFlag[i];
    monitor.StartRecFlag[i] = startRecFlag[i] ? 1 : 0;
  }
  monitor.EthLinkState = static_cast<uint8_t>(ethLinkState.to_ulong());
  std::memcpy(config.COM, com, sizeof com);
  std::memcpy(config.NtripCasterUsr, caster, sizeof caster);
  config.SateFreqTrack = static_cast<int32_t>(sateFreqTrack.to_ulong());
  WebSetConfig(&config);
  WebSetMonitor(&monitor);
  WebSetNmea(&nmea);
}
