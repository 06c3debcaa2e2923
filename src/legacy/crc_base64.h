#pragma once
// Checks and the text encoder of the older code base, under the names its
// units call: the board's CRC-32 over binary logs, the CRC-24Q of RTCM 3
// frames, the Modbus CRC-16 of the sensor link, and Base64 into a caller's
// buffer. The CRC-32, CRC-24Q and Base64 are the framework's
// (Vandra::Utilities_Calc); only the Modbus check is computed here.
// Plain functions without state: any thread may call them.

#include <array>
#include <cstdint>

// The CRC-24Q polynomial with its x^24 term.
constexpr uint32_t CRC24_POLY = 0x1864CFB;

// The Modbus RTU table: the reflected table of the polynomial 0x8005.
extern const std::array<uint16_t, 256> modbus_crc_table;

// CRC-32 of the board's binary logs (reflected 0x04C11DB7, initial value 0,
// no final XOR). Over a whole log including its CRC the result is 0.
uint32_t CalcMsgCRC(const unsigned char* bytes, unsigned length);

// CRC-24Q (initial value 0, no final XOR) in the low 24 bits; 0 for a
// length of 0 or less.
int CalculateCRC24(const unsigned char* bytes, int length);

// Modbus CRC-16: initial value 0xFFFF, reflected, no final XOR; 0xFFFF for
// a length of 0 or less. Byte order on a wire is the caller's business.
int sensor_msg_crc16(const unsigned char* bytes, int length);

// Standard Base64 without line breaks. Writes 4 * ((length + 2) / 3)
// characters, unterminated, into `out` (which must hold them) and that
// count into *outLength. A length of 0 or less writes nothing.
void Base64_Encode(char* out, int* outLength, const unsigned char* bytes, int length);
