#pragma once
// The older code base's OEM-board unit of the station control process: the
// board command builders and helpers that its control loop, start-up and
// front-panel handler call. Plain functions; each says which thread may
// call it.

#include <cstdint>

#include "frame_header.h"

// CRC-32 of the board's binary frames (the framework's table CRC: reflected
// 0x04C11DB7, initial value 0, no final XOR) over the first
// header->frameLength bytes of `frame`. A whole frame including its stored
// CRC gives 0, which callers take as valid. Any thread.
uint32_t Calc_BinMsg_CRC(const unsigned char* frame, const FrameHeader* header);
