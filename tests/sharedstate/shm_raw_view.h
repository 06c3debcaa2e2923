#pragma once
// A view of the shared segments that knows nothing of the record layouts:
// it attaches to a segment by its key on its own (a second mapping, as the
// web side or another station process has) and moves raw bytes at byte
// offsets. Compiled apart from the accessors so that a test compares what
// they store with what an independent reader finds at the published offsets.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace raw_view {

// Every byte of the segment with that key (empty when it does not exist).
std::vector<uint8_t> Whole(int key);

// width bytes at offset.
std::vector<uint8_t> Read(int key, std::size_t offset, std::size_t width);

// Overwrites width bytes at offset.
void Write(int key, std::size_t offset, const void* bytes, std::size_t width);

// Overwrites the whole segment.
void WriteWhole(int key, const std::vector<uint8_t>& bytes);

}  // namespace raw_view
