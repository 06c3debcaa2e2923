#pragma once
// The input of a GNSS fuzz target as a byte string, after the message type
// table has been built (once per process, before the first message).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "GNSSFrames.h"
#include "GNSS_Message.h"
#include "GNSS_NovatelMessage.h"

inline std::string GnssFuzzInput(const uint8_t* data, size_t size) {
  static const bool init = (Vandra_Module::GNSS_Message_Type::Init(), true);
  (void)init;
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Hands `decode` the frames an older-code decoder may be given from the
// input: every frame a framer cuts out of it (well-formed frames with
// hostile bodies), the whole input as one frame whose header may lie about
// its lengths, and a part of it whose length is taken from its first two
// bytes. Each goes as a heap copy of exactly its bytes, so that the
// sanitizers catch a read beyond, with a length of at most 65,535.
template <typename Decode>
void ForEachLegacyFrame(const uint8_t* data, size_t size, Decode decode) {
  auto exact = [&decode](const uint8_t* frame, size_t n) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[n == 0 ? 1 : n]);
    if (n > 0) std::memcpy(bytes.get(), frame, n);
    decode(static_cast<const uint8_t*>(bytes.get()), static_cast<uint16_t>(n > 65535 ? 65535 : n));
  };
  for (const auto& m : station_test::FrameAll<Vandra_Module::GNSS_NovatelMessage>(GnssFuzzInput(data, size)))
    exact(reinterpret_cast<const uint8_t*>(m.raw.data()), m.raw.size());
  exact(data, size);
  if (size >= 2) {
    const size_t claimed = static_cast<size_t>(data[0] | data[1] << 8);
    exact(data + 2, claimed < size - 2 ? claimed : size - 2);
  }
}
