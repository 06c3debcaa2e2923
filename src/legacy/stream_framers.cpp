/*
 * Cuts frames out of mixed byte streams with one small state machine per format; each call handles
 * one byte and keeps its progress in the caller's records. A frame opens on its sync pattern, its
 * length field then fixes where it ends, and a check decides whether the complete flag is set;
 * NMEA sentences have no length and end at CR LF. The two binary-log entry points differ only in
 * how they spot the sync and share the code that stores and checks the log. RTCM 2 bytes are
 * regrouped into 30-bit words before fields are read. Some progress also sits in the statics
 * below, so two streams must not be interleaved.
 */
#include "stream_framers.h"

#include <initializer_list>

#include "GNSS_CMRMessage.h"
#include "GNSS_NovatelMessage.h"
#include "GNSS_RTCM3Message.h"
#include "crc_base64.h"
#include "tesrik_oem.h"

using Vandra_Module::GNSS_CMRMessage;
using Vandra_Module::GNSS_NovatelMessage;
using Vandra_Module::GNSS_RTCM3Message;

namespace {

// Per-process framer state (see the header's contract).
uint8_t tagValue[3];     // DecodeNovatelFormatMsg2's sync history, most recent first
uint8_t crc24Buffer[3];  // the RTCM 3 frame's CRC bytes as received
uint8_t cha[5];          // the bytes of the current RTCM 2 word
int wordbit[30];         // bits 1-30 of the current RTCM 2 word
int d30star;             // bit 30 of the previous RTCM 2 word
int cmrChecksum;         // running CMR checksum

// Binary log: header and CRC around the message.
constexpr uint32_t kLogOverhead = GNSS_NovatelMessage::HeaderLength + GNSS_NovatelMessage::CrcLength;
// The count at which the message length has arrived.
constexpr uint32_t kLogLengthKnown = GNSS_NovatelMessage::BodyLengthAt + 2;
// Positions a binary log may fill: the last buffer byte stays unused.
constexpr uint32_t kLogLimit = FRAME_BUFFER_SIZE - 1;
// RTCM 3 and CMR give up on a frame that grew past this.
constexpr uint32_t kShortFrameLimit = 2048;

uint16_t LittleEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The sync is recognised only on its third byte, so all three are stored at once and AddLogByte
// goes on from position 3.
void StartLog(FrameBuffer* buffer, FrameHeader* header) {
  for (int i = 0; i < 3; ++i) buffer->data[i] = GNSS_NovatelMessage::Sync[i];
  buffer->count = 3;
  // A frame length left from a refused header must not end this frame.
  header->frameLength = 0;
}

// One byte of a binary log whose sync bytes are stored.
int AddLogByte(uint8_t b, FrameBuffer* buffer, FrameHeader* header) {
  if (buffer->count >= kLogLimit) return 0;
  buffer->data[buffer->count++] = b;
  // The length is sent low byte first, so the byte that completes it is the high one.
  if (buffer->count == kLogLengthKnown) {
    header->lengthHigh = b;
    header->messageNumber = LittleEndian16(&buffer->data[GNSS_NovatelMessage::LogNumberAt]);
    header->length = LittleEndian16(&buffer->data[GNSS_NovatelMessage::BodyLengthAt]);
    header->frameLength = static_cast<uint16_t>(header->length + kLogOverhead);
    // The sum is cut to 16 bits, so the lower bound catches two cases: a length of 0, and one that
    // wraps. With 32 bytes of overhead, a length of 65,510 becomes 6 and is refused here.
    if (header->frameLength <= kLogOverhead || header->frameLength > kLogLimit) return 0;
  } else if (buffer->count > kLogLengthKnown && buffer->count == header->frameLength) {
    if (Calc_BinMsg_CRC(buffer->data, header) != 0) return 0;
    header->complete = 1;
  }
  return 1;
}

// A full buffer drops the byte silently, so the callers need limits of their own to notice a
// runaway frame.
void Append(FrameBuffer* buffer, uint8_t b) {
  if (buffer->count < FRAME_BUFFER_SIZE) buffer->data[buffer->count++] = b;
}

// Data bits (1-24) of each parity bit of a GPS/RTCM 2 word, as a mask with
// bit k-1 for data bit k, and which of D29*/D30* enters it.
constexpr uint32_t Mask(std::initializer_list<int> bits) {
  // Mask({1, 2, 5}) sets bits 0, 1 and 4, which is 19.
  uint32_t m = 0;
  for (int k : bits) m |= 1u << (k - 1);
  return m;
}
struct ParityRule {
  uint32_t data;
  bool usesD30;  // else D29*
};
// The order matters: parity_new compares entry p with word bit 25 + p.
constexpr ParityRule kParity[6] = {
    {Mask({1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23}), false},      // D25
    {Mask({2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24}), true},       // D26
    {Mask({1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22}), false},       // D27
    {Mask({2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23}), true},        // D28
    {Mask({1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}), true},    // D29
    {Mask({3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24}), false},          // D30
};

// Stream bytes carry the earliest bit lowest. The low six bits of 'f', read upwards, are 0 1 1 0 0
// 1, the start of preamble 01100110; those of 'Y' are the exact complement.
constexpr uint8_t kRtcm2Upright = 'f';      // preamble 0x66, bits 1-6
constexpr uint8_t kRtcm2Complemented = 'Y';  // the same after a word ending in D30 = 1

// With "$GPGGA" arriving, the test succeeds when h holds 'P', 'G', '$' and the current byte is the
// second 'G', the first letter of the type.
bool IsNmeaTalker(const SyncHistory h) {
  if (h[2] != '$') return false;
  static const char talkers[][2] = {{'G', 'P'}, {'G', 'N'}, {'B', 'D'}, {'G', 'L'}, {'G', 'A'}};
  for (const auto& t : talkers) {
    if (h[1] == t[0] && h[0] == t[1]) return true;
  }
  return false;
}

bool IsNmeaTypeLetter(uint8_t b) {
  return b == 'G' || b == 'Z' || b == 'V' || b == 'R' || b == 'P' || b == 'L';
}

}  // namespace

// The history must not contain b yet: for AA 44 12, history[1] is AA, history[0] is 44 and b is
// 12. If the caller shifted b in first, no log would ever start. Bytes between logs answer 1, so
// they call for no reset.
int DecodeNovatelFormatMsg(uint8_t b, FrameBuffer* buffer, FrameHeader* header, uint8_t* inFrame,
                           const SyncHistory history) {
  if (*inFrame == 0) {
    if (b == GNSS_NovatelMessage::Sync[2] && history[1] == GNSS_NovatelMessage::Sync[0] &&
        history[0] == GNSS_NovatelMessage::Sync[1]) {
      *inFrame = 1;
      StartLog(buffer, header);
    }
    return 1;
  }
  return AddLogByte(b, buffer, header);
}

int DecodeNovatelFormatMsg2(uint8_t b, FrameBuffer* buffer, FrameHeader* header) {
  // Here the current byte is shifted in before the test, so the sync sits one place further back
  // than in DecodeNovatelFormatMsg. The shift also runs inside a frame, which keeps the history
  // current when the caller resets the count.
  tagValue[2] = tagValue[1];
  tagValue[1] = tagValue[0];
  tagValue[0] = b;
  if (buffer->count == 0) {
    if (b == GNSS_NovatelMessage::Sync[2] && tagValue[2] == GNSS_NovatelMessage::Sync[0] &&
        tagValue[1] == GNSS_NovatelMessage::Sync[1]) {
      StartLog(buffer, header);
    }
    return 1;
  }
  return AddLogByte(b, buffer, header);
}

// State 0 waits for the preamble, 1 and 2 take the 10-bit length, 3 the message and 4 to 6 the
// CRC. A message of 19 bytes makes a frame of 3 + 19 + 3 = 25.
int DecodeRtcm3XFormatMsg(uint8_t b, FrameBuffer* buffer, FrameHeader* header, FramerState state) {
  uint8_t& s = state[2];
  if (s == 0) {
    if (b == GNSS_RTCM3Message::Preamble) {
      buffer->count = 0;
      Append(buffer, b);
      s = 1;
    }
    return 1;
  }
  if (s > 6) {
    buffer->count = 0;
    s = 0;
    return 0;
  }
  Append(buffer, b);
  switch (s) {
    case 1:
      if ((b & GNSS_RTCM3Message::ReservedBits) == 0) {
        header->lengthHigh = b & 0x03;
        s = 2;
      } else {
        // The framer returns to its search by itself and the next preamble clears the count, so
        // the answer is 1 and the caller has nothing to reset.
        header->lengthHigh = 0;
        s = 0;
      }
      return 1;
    case 2:
      header->length = static_cast<uint16_t>(header->lengthHigh * 256 + b);
      // An empty message goes straight to the CRC; state 3 would swallow the first CRC byte as
      // message data.
      s = header->length == 0 ? 4 : 3;
      break;
    case 3:
      // The message number is the first 12 bits of the message. Bytes 43 50 (hex) give 4300, then
      // 4350, and the shift by four leaves 435, which is 1077.
      if (buffer->count == 4) {
        header->messageNumber = static_cast<uint16_t>(b * 256);
      } else if (buffer->count == 5) {
        header->messageNumber = static_cast<uint16_t>((header->messageNumber + (b & 0xF0)) >> 4);
      }
      if (buffer->count - header->length == 3) s = 4;
      break;
    default: {  // 4, 5, 6: the CRC bytes
      crc24Buffer[s - 4] = b;
      if (s < 6) {
        ++s;
        return 1;
      }
      const int wanted = (crc24Buffer[0] << 16) | (crc24Buffer[1] << 8) | crc24Buffer[2];
      // The CRC covers the three header bytes as well as the message. The received CRC bytes are
      // in the buffer too, but lie beyond this range.
      if (CalculateCRC24(buffer->data, header->length + 3) != wanted) return 0;
      header->frameLength = static_cast<uint16_t>(buffer->count);
      header->complete = 1;
      return 1;
    }
  }
  if (buffer->count > kShortFrameLimit) {
    s = 0;
    return 0;
  }
  return 1;
}

// Message number, subtype, frame length, complete flag and the stored bytes survive, which lets
// the framer clean up on completion and still hand the frame over.
void DecodeRtcm2X_clean(FrameBuffer* buffer, FrameHeader* header, FramerState state) {
  buffer->count = 0;
  state[3] = 0;
  header->length = 0;
}

int ch2bit(uint8_t byte, int n) { return n >= 0 && n < 8 ? (byte >> n) & 1 : 0; }

void DecodeRtcm2X_ToWord(const uint8_t bytes[5], int bits[30], int d30) {
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 6; ++j) {
      const int bit = ch2bit(bytes[i], j);
      // Byte 1, bit 2 lands in bits[8], word bit 9, where the message number of the first word
      // begins.
      bits[6 * i + j] = i < 4 ? bit ^ d30 : bit;
    }
  }
}

unsigned DecodeRtcm2X_Read(const int bits[30], int first, int count) {
  unsigned value = 0;
  for (int k = first; k < first + count; ++k) {
    if (k < 1 || k > 30) continue;
    // Bits 17 to 21 holding 0 0 1 0 0 read as 4.
    value = (value << 1) | (bits[k - 1] & 1);
  }
  return value;
}

// Packs the data bits so that bit k - 1 stands for data bit k, as in the masks. Each parity bit is
// then the exclusive-or of its selected data bits and one bit of the previous word. The data bits
// must already be freed of D30*, as DecodeRtcm2X_ToWord does.
int parity_new(const int bits[30], int d29, int d30) {
  uint32_t data = 0;
  for (int k = 0; k < 24; ++k) data |= static_cast<uint32_t>(bits[k] & 1) << k;
  int differing = 0;
  for (int p = 0; p < 6; ++p) {
    int computed = __builtin_parity(data & kParity[p].data) ^ ((kParity[p].usesD30 ? d30 : d29) & 1);
    if (computed != (bits[24 + p] & 1)) ++differing;
  }
  return differing;
}

int DecodeRtcm2XFormatMsg_new(uint8_t b, FrameBuffer* buffer, FrameHeader* header, FramerState state) {
  // Valid bytes lie in 0x40 to 0x7F: the top two bits are a fixed 01 and the lower six carry data.
  if ((b & 0xC0) != 0x40 || buffer->count > FRAME_BUFFER_SIZE - 2) {
    DecodeRtcm2X_clean(buffer, header, state);
    return 0;
  }
  const uint32_t at = buffer->count;
  buffer->data[at] = b;
  cha[at % 5] = b;
  switch (at) {
    case 0:
      if (b != kRtcm2Upright && b != kRtcm2Complemented) {
        DecodeRtcm2X_clean(buffer, header, state);
        return 0;
      }
      break;
    case 1: {
      const uint8_t first = buffer->data[0];
      // Bits 7 and 8 finish the preamble: 1 0 upright reads as 1 in the low two bits, and the
      // complemented 0 1 reads as 2.
      if (!((first == kRtcm2Upright && (b & 3) == 1) || (first == kRtcm2Complemented && (b & 3) == 2))) {
        DecodeRtcm2X_clean(buffer, header, state);
        return 0;
      }
      break;
    }
    case 4: {
      const int d30 = buffer->data[0] == kRtcm2Complemented ? 1 : 0;
      DecodeRtcm2X_ToWord(cha, wordbit, d30);
      // No earlier word has been seen. The preamble's polarity reveals D30*, but D29* stays
      // unknown, so either value may satisfy the parity.
      if (parity_new(wordbit, 0, d30) != 0 && parity_new(wordbit, 1, d30) != 0) {
        DecodeRtcm2X_clean(buffer, header, state);
        return 0;
      }
      header->messageNumber = static_cast<uint16_t>(DecodeRtcm2X_Read(wordbit, 9, 6));
      d30star = wordbit[29];
      break;
    }
    case 9:
      DecodeRtcm2X_ToWord(cha, wordbit, d30star);
      // The field counts data words of five stream bytes each: 4 words give 20, and the frame ends
      // at 30 with its two header words.
      header->length = static_cast<uint16_t>(DecodeRtcm2X_Read(wordbit, 17, 5) * 5);
      d30star = wordbit[29];
      break;
    case 14:
      DecodeRtcm2X_ToWord(cha, wordbit, d30star);
      if (header->messageNumber == 41 || header->messageNumber == 42) {
        header->subType = static_cast<uint8_t>(DecodeRtcm2X_Read(wordbit, 1, 4));
      } else if (header->messageNumber == 59) {
        header->subType = static_cast<uint8_t>(DecodeRtcm2X_Read(wordbit, 9, 6));
        // The five-bit word count wraps at 32 words, or 160 bytes. A type 59 message of subtype 0
        // with a small count is taken as wrapped: 9 words, 45 bytes, become 205. This must precede
        // the end test below, which would otherwise cut the frame short.
        if (header->subType == 0 && header->length <= 49) header->length = static_cast<uint16_t>(header->length + 160);
      }
      break;
    default: break;
  }
  buffer->count = at + 1;
  if (buffer->count == static_cast<uint32_t>(header->length) + 10) {
    header->frameLength = static_cast<uint16_t>(buffer->count);
    header->complete = 1;
    // The cleaning zeroes count and length, so the caller takes the size from frameLength, and
    // must do so before the next byte overwrites the buffer.
    DecodeRtcm2X_clean(buffer, header, state);
  }
  return 1;
}

// State 0 looks for the three opening bytes, 3 takes the length, 4 the data, 5 the checksum and 6
// the closing byte. A frame with n data bytes is n + 6 long.
int DecodeCmrFormatMsg(uint8_t b, FrameBuffer* buffer, FrameHeader* header, FramerState state,
                       const SyncHistory history) {
  uint8_t& s = state[1];
  switch (s) {
    case 0:
      if (!GNSS_CMRMessage::IsPacketType(b)) return 0;
      if (history[1] == GNSS_CMRMessage::Stx && history[0] == GNSS_CMRMessage::Status) {
        // The sum starts at the type byte and runs through length and data; the two bytes before
        // it are not added.
        cmrChecksum = b;
        buffer->count = 0;
        Append(buffer, GNSS_CMRMessage::Stx);
        Append(buffer, GNSS_CMRMessage::Status);
        Append(buffer, b);
        header->messageNumber = b;
        s = 3;
      }
      return 1;
    case 3:
      cmrChecksum += b;
      Append(buffer, b);
      header->length = b;
      s = b == 0 ? 5 : 4;
      return 1;
    case 4:
      cmrChecksum += b;
      Append(buffer, b);
      // Four bytes precede the data, so with a length of 2 the last data byte brings the count to
      // 6.
      if (buffer->count - header->length == 4) s = 5;
      return buffer->count > kShortFrameLimit ? 0 : 1;
    case 5:
      Append(buffer, b);
      if (b == (cmrChecksum & 0xFF)) {
        s = 6;
        return 1;
      }
      s = 0;
      return 0;
    case 6:
      Append(buffer, b);
      if (b == GNSS_CMRMessage::Etx) {
        header->frameLength = static_cast<uint16_t>(buffer->count);
        header->complete = 1;
        // The state stays at 6, so the caller's reset is what allows the next frame to start.
        return 1;
      }
      s = 0;
      return 0;
    default:
      s = 0;
      return 0;
  }
}

// Until a start is seen, bytes are passed over with 1. The first three characters come from the
// history, so the caller must shift b in only after this call.
int DecodeNmeaFormatMsg(uint8_t b, SentenceBuffer* sentence, FramerState state, const SyncHistory history) {
  uint8_t& inSentence = state[4];
  if (inSentence == 0) {
    char head[4];
    if (IsNmeaTalker(history) && IsNmeaTypeLetter(b)) {
      head[0] = '$';
    } else if (history[2] == '#' && history[1] == 'B' && history[0] == 'E' && b == 'S') {
      head[0] = '#';
    } else {
      return 1;
    }
    // The start goes where the caller's count stands; one that would not
    // fit is refused rather than written past the buffer.
    if (sentence->count > SENTENCE_BUFFER_SIZE - 4) return 0;
    head[1] = static_cast<char>(history[1]);
    head[2] = static_cast<char>(history[0]);
    head[3] = static_cast<char>(b);
    for (char c : head) sentence->text[sentence->count++] = c;
    inSentence = 1;
    return 1;
  }
  if (sentence->count >= SENTENCE_BUFFER_SIZE) return 0;
  sentence->text[sentence->count++] = static_cast<char>(b);
  // A lone LF does not end the sentence; the byte stored before it must be CR.
  if (b == '\n' && sentence->count >= 2 && sentence->text[sentence->count - 2] == '\r') sentence->complete = 1;
  return 1;
}
