#include "shm_raw_view.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

namespace raw_view {

namespace {

// One attachment for the duration of a call.
class Mapping {
 public:
  explicit Mapping(int key) {
    const int id = shmget(key, 0, 0);
    if (id == -1) return;
    shmid_ds ds{};
    if (shmctl(id, IPC_STAT, &ds) == -1) return;
    void* at = shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) return;
    base_ = static_cast<uint8_t*>(at);
    size_ = ds.shm_segsz;
  }
  ~Mapping() {
    if (base_ != nullptr) shmdt(base_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  uint8_t* base() const { return base_; }
  std::size_t size() const { return size_; }
  bool holds(std::size_t offset, std::size_t width) const {
    return base_ != nullptr && offset <= size_ && width <= size_ - offset;
  }

 private:
  uint8_t* base_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

std::vector<uint8_t> Whole(int key) {
  Mapping m(key);
  if (m.base() == nullptr) return {};
  return std::vector<uint8_t>(m.base(), m.base() + m.size());
}

std::vector<uint8_t> Read(int key, std::size_t offset, std::size_t width) {
  Mapping m(key);
  if (!m.holds(offset, width)) return {};
  return std::vector<uint8_t>(m.base() + offset, m.base() + offset + width);
}

void Write(int key, std::size_t offset, const void* bytes, std::size_t width) {
  Mapping m(key);
  if (m.holds(offset, width)) std::memcpy(m.base() + offset, bytes, width);
}

void WriteWhole(int key, const std::vector<uint8_t>& bytes) {
  Mapping m(key);
  if (m.holds(0, bytes.size())) std::memcpy(m.base(), bytes.data(), bytes.size());
}

}  // namespace raw_view
