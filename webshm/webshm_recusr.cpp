// Reading and storing a recording user's whole block (RecUsrConfig). The
// stored name carries the user number as a prefix ("2-Base"); the web side
// sees the name without it. Storing a block keeps the user's free space in
// step with a changed size limit.

#include "webshm_access.h"

#include <cstdio>

namespace {

constexpr unsigned RecUsers = 5;
constexpr float MinRecMaxSpace = 150.0f;  // MiB; a smaller limit is refused
constexpr float LowIntFreeSpace = 400.0f;  // MiB; below it a warning is printed

constexpr std::size_t NameOffset = offsetof(RecUsrConfig, RecName);
constexpr std::size_t NameSize = sizeof(RecUsrConfig::RecName);  // 16 characters and a zero byte
constexpr std::size_t MaxSpaceOffset = offsetof(RecUsrConfig, RecMaxSpace);
constexpr std::size_t FreeSpaceOffset = offsetof(RecUsrConfig, RecFreeSpace);
constexpr std::size_t DeviceOffset = offsetof(RecUsrConfig, RecDevice);

bool IsRecUser(int n) { return webshm::InRange(webshm::AsUnsigned(n), 1, RecUsers); }

// The caller's block may sit at any address: floats go through memcpy.
float FloatAt(const unsigned char* block, std::size_t offset) {
  float value;
  std::memcpy(&value, block + offset, sizeof value);
  return value;
}

void SetFloatAt(unsigned char* block, std::size_t offset, float value) {
  std::memcpy(block + offset, &value, sizeof value);
}

// A MiB figure truncated to a whole number; a record that holds garbage
// (NaN, negative, huge) gives 0 or the largest number instead of undefined
// behaviour.
uint32_t WholeMiB(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}

// "n-" and the name, the first 16 characters kept, zeros after a shorter
// text; a blank ends the name. Writes 17 bytes.
void PrefixName(char* name, int n) {
  char text[48];
  const int length = static_cast<int>(strnlen(name, NameSize));
  std::snprintf(text, sizeof text, "%d-%.*s", n, length, name);
  char stored[NameSize] = {};
  for (std::size_t i = 0; i < NameSize - 1 && text[i] != '\0'; ++i) stored[i] = text[i] == ' ' ? '\0' : text[i];
  std::memcpy(name, stored, NameSize);
}

// Free space of a user whose limit changes from storedMax to newMax: a
// raised limit adds the difference, a lowered one takes it away, down to 0.
float AdjustedFreeSpace(float storedMax, float storedFree, float newMax) {
  if (newMax >= storedMax) return storedFree + static_cast<float>(WholeMiB(newMax - storedMax));
  const uint32_t less = WholeMiB(storedMax - newMax);
  return storedFree > static_cast<float>(less) ? storedFree - static_cast<float>(less) : 0.0f;
}

}  // namespace

int FirmwareReadCorsRecUsrConfig(void* dst, int n) {
  if (!IsRecUser(n)) return -1;
  return webshm::Guarded(sem_config_id, [&] {
    std::memcpy(dst, &shared_config->RecUsr[n - 1], sizeof(RecUsrConfig));
    char* name = static_cast<char*>(dst) + NameOffset;
    if (name[1] == '-') {
      std::memmove(name, name + 2, NameSize - 3);
      name[NameSize - 3] = '\0';
    }
  });
}

int WebSetCorsRecUsr(void* rec, int n) {
  auto* block = static_cast<unsigned char*>(rec);
  float intFreeSpace = 0.0f;
  if (webshm::Guarded(sem_monitor_id, [&] { intFreeSpace = shared_monitor->IntFreeSpace; }) != 0)
    return webshm::LockFailed;

  // The caller gets the prefixed name back even when the block is refused.
  PrefixName(reinterpret_cast<char*>(block + NameOffset), n);
  const float newMax = FloatAt(block, MaxSpaceOffset);
  if (!(newMax > MinRecMaxSpace)) return -2;
  if (intFreeSpace < LowIntFreeSpace) std::printf("RecUsr%d:IntFreeSpace < 400MB!\r\n", n);
  if (!IsRecUser(n)) return -2;
  // Neither the card nor a USB disk: nothing is stored, and the caller must
  // know, not take the block for saved.
  const uint8_t device = block[DeviceOffset];
  if (device != 0 && device != 1) return -2;

  return webshm::Guarded(sem_config_id, [&] {
    RecUsrConfig& stored = shared_config->RecUsr[n - 1];
    SetFloatAt(block, FreeSpaceOffset, AdjustedFreeSpace(stored.RecMaxSpace, stored.RecFreeSpace, newMax));
    std::memcpy(&stored, block, sizeof(RecUsrConfig));
  });
}
