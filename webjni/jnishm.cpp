// The bridge object's life, its copies of the shared records and the form
// operations made of refresh, codec work and write-back.

#include "jnishm.h"

#include "webshm.h"

#include <cerrno>
#include <cstring>

using webjni::Seg;
using webjni::StoredRange;

jnishm::jnishm() {
  CreatConfigShareMemory();
  CreatMonitorShareMemory();
  CreatNmeaInfoShareMemory();
  attached_ = true;
  CreatFormHash();
}

jnishm::jnishm(webjni::NoSegments) { CreatFormHash(); }

jnishm::~jnishm() {
  if (!attached_) return;
  DetachConfigShareMemory();
  DetachMonitorShareMemory();
  DetachNmeaInfoShareMemory();
}

// ---------------------------------------------------------------------------
// Form operations
// ---------------------------------------------------------------------------

namespace {

std::string WithoutFirst(const std::string& rendering) { return rendering.empty() ? rendering : rendering.substr(1); }

}  // namespace

std::string jnishm::Get(const std::string& fields) {
  std::lock_guard<std::mutex> lock(call_);
  _ReadShm();
  return WithoutFirst(_Get(fields, 0));
}

std::string jnishm::Get5(const std::string& fields) {
  std::lock_guard<std::mutex> lock(call_);
  _ReadShm();
  std::string joined;
  for (int instance = 0; instance < 5; ++instance) joined += _Get(fields, instance);
  return WithoutFirst(joined);
}

std::string jnishm::Gett(const std::string& key) { return Gett(key, 0); }

std::string jnishm::Gett(const std::string& key, int instance) {
  std::lock_guard<std::mutex> lock(call_);
  _ReadShm();
  return WithoutFirst(_Get(FieldsOf(key), instance));
}

std::string jnishm::Gett5(const std::string& key) { return Get5(FieldsOf(key)); }

int jnishm::Set(const std::string& fields, const std::string& values) {
  std::lock_guard<std::mutex> lock(call_);
  _ReadShm();
  if (_Set(fields, values) == 0) return 0;
  _WriteShm();
  _ConfigSave();
  return 1;
}

int jnishm::Sett(const std::string& key, const std::string& values) { return Set(FieldsOf(key), values); }

void jnishm::_ConfigSave() {
  if (attached_) WebSetCorsConfigSave();
}

const std::string& jnishm::FieldsOf(const std::string& key) const {
  static const std::string none;
  const auto found = FormHash.find(key);
  return found == FormHash.end() ? none : found->second;
}

// ---------------------------------------------------------------------------
// Copies
// ---------------------------------------------------------------------------

void jnishm::_ReadShm() {
  stored_.clear();
  if (attached_) {
    WebReadConfig(&ConfigCopy);
    WebReadMonitor(&MonitorCopy);
    WebReadNmea(&NmeaCopy);
  }
  EthLinkBits = MonitorCopy.EthLinkState;
  std::memcpy(ComPorts, ConfigCopy.COM, sizeof ComPorts);
  std::memcpy(Casters, ConfigCopy.NtripCasterUsr, sizeof Casters);
  SateFreqTrackBits = static_cast<uint32_t>(ConfigCopy.SateFreqTrack);
}

namespace {

// The configuration semaphore, also when a signal to the Java thread cuts
// the wait short; false when it cannot be had at all (reported by webshm).
bool TakeConfigSemaphore() {
  while (semaphore_p(sem_config_id) != 0)
    if (errno != EINTR) return false;
  return true;
}

}  // namespace

void jnishm::_WriteShm() {
  MonitorCopy.EthLinkState = static_cast<uint8_t>(EthLinkBits.to_ulong());
  std::memcpy(ConfigCopy.COM, ComPorts, sizeof ComPorts);
  std::memcpy(ConfigCopy.NtripCasterUsr, Casters, sizeof Casters);
  ConfigCopy.SateFreqTrack = static_cast<int32_t>(SateFreqTrackBits.to_ulong());
  if (!attached_ || stored_.empty()) return;
  // Only what the form stored goes back: the station writes acknowledgements
  // and link bits into the same records without a lock, and a whole-record
  // write would undo what it wrote since the refresh.
  if (TakeConfigSemaphore()) {
    for (const StoredRange& range : stored_) {
      uint8_t* to = nullptr;
      const uint8_t* from = nullptr;
      std::size_t size = 0;
      if (range.seg == Seg::Config) {
        to = reinterpret_cast<uint8_t*>(shared_config);
        from = reinterpret_cast<const uint8_t*>(&ConfigCopy);
        size = sizeof ConfigCopy;
      } else if (range.seg == Seg::Monitor) {
        to = reinterpret_cast<uint8_t*>(shared_monitor);
        from = reinterpret_cast<const uint8_t*>(&MonitorCopy);
        size = sizeof MonitorCopy;
      }
      if (to == nullptr || range.offset + range.size > size) continue;  // the NMEA record is the station's alone
      if (range.mask == 0xFF) {
        std::memcpy(to + range.offset, from + range.offset, range.size);
      } else {
        uint8_t& byte = to[range.offset];
        byte = static_cast<uint8_t>((byte & ~range.mask) | (from[range.offset] & range.mask));
      }
    }
    semaphore_v(sem_config_id);
  }
  stored_.clear();
}

void jnishm::Stored(Seg seg, std::size_t offset, std::size_t size) {
  if (size > 0) stored_.push_back({seg, offset, size, 0xFF});
}

void jnishm::StoredBits(Seg seg, std::size_t offset, uint8_t mask) {
  if (mask != 0) stored_.push_back({seg, offset, 1, mask});
}
