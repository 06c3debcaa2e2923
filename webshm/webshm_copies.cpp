// Whole-segment copies and the readers of parts of the NMEA segment.
//
// Every whole copy takes the configuration semaphore, whichever segment it
// copies: webjni reads and writes all three records as one form, and one
// lock keeps two web-side form writes from interleaving. A whole copy of the
// monitor or NMEA record therefore does not exclude a field accessor of that
// record, which takes the record's own semaphore.

#include "webshm_access.h"

#include <cstdio>

namespace {

int WholeCopy(void* dst, const void* src, std::size_t size) {
  if (!webshm::Lock(sem_config_id)) return webshm::LockFailed;
  std::memcpy(dst, src, size);
  return webshm::Unlock(sem_config_id);
}

}  // namespace

int WebReadConfig(void* dst) { return WholeCopy(dst, shared_config, sizeof(CorsConfigPara)); }

int WebSetConfig(const void* src) { return WholeCopy(shared_config, src, sizeof(CorsConfigPara)); }

int WebReadMonitor(void* dst) { return WholeCopy(dst, shared_monitor, sizeof(CorsMonitorPara)); }

int WebSetMonitor(const void* src) { return WholeCopy(shared_monitor, src, sizeof(CorsMonitorPara)); }

int WebReadNmea(void* dst) { return WholeCopy(dst, shared_nmea, sizeof(NmeaInfo)); }

int WebSetNmea(const void* src) { return WholeCopy(shared_nmea, src, sizeof(NmeaInfo)); }

int ReadNmeaInfoShareMemory(void* dst) {
  // Printed (and flushed) before the wait, so a reader stuck on a station
  // that has not started yet shows where it stands.
  std::puts("read nmea from share memory!\r");
  std::fflush(stdout);
  return webshm::CopyOut(sem_nmea_id, *shared_nmea, dst);
}

int ReadGnssGgaMsgShareMemory(void* dst) { return webshm::CopyOut(sem_nmea_id, shared_nmea->Gga, dst); }

int ReadGnssZdaMsgShareMemory(void* dst) { return webshm::CopyOut(sem_nmea_id, shared_nmea->Zda, dst); }

int ReadGnssM925MsgShareMemory(void* dst) { return webshm::CopyOut(sem_nmea_id, shared_nmea->M925, dst); }

int ReadGnssPSRDOPShareMemory(void* dst) { return webshm::CopyOut(sem_nmea_id, shared_nmea->PSRDOP, dst); }

int ReadGnssSpeedShareMemory(void* dst) { return webshm::CopyOut(sem_nmea_id, shared_nmea->Speed, dst); }

int WebReadObsDataParameter(void* dst) { return webshm::CopyOut(sem_nmea_id, shared_nmea->ObsData, dst); }
