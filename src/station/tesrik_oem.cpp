#include "tesrik_oem.h"

#include "Vandra_Utilities_Calc.h"

uint32_t Calc_BinMsg_CRC(const unsigned char* frame, const FrameHeader* header) {
  return Vandra::Utilities_Calc::CRC32_PemuGNSS(frame, header->frameLength);
}
