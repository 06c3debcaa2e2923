/*
 * Sends each framed receiver log by its message id to a RINEX writer, then moves the text the
 * writer left in the record's buffers to the matching file. Record_JW_bProcessDWXData checks the
 * frame, calls the writer and flushes; Flush hands a pending buffer to Storage_Write and empties
 * it, and Storage_Write lowers the free-space figures by the bytes written. Buffers and file
 * handles live in the caller's RecordConfigPara, so its files must be open before the first log,
 * or the text is dropped.
 */
#include "record_route.h"

#include <cerrno>
#include <cstring>

#include "GNSS_NovatelMessage.h"
#include "legacy_bytes.h"
#include "record_space.h"
#include "rinex_meteo.h"
#include "rinex_naventry.h"
#include "rinex_navheader.h"
#include "rinex_obsentry.h"

using Vandra_Module::GNSS_NovatelMessage;

namespace {

constexpr uint16_t kGpsEph = 41;
constexpr uint16_t kBdsEph = 412;
constexpr uint16_t kGloEph = 723;
constexpr uint16_t kGloRawEph = 792;
constexpr uint16_t kGalEph = 1122;
constexpr uint16_t kQzsEph = 1331;
constexpr uint16_t kRange = 140;
constexpr uint16_t kRangeCompressed = 631;
constexpr uint16_t kMeteoData = 106;
constexpr uint16_t kMeteoExtb = 108;

// Writes a pending buffer to `file` and empties it; the text is dropped
// when there is no file (Storage_Write says so).
bool Flush(RecordConfigPara* record, RinexTextBuf* buf, FILE* file) {
  // False means nothing was pending, so the caller below reopens the navigation file only after a
  // flush that had text to pass on.
  if (buf->bWritePending == 0) return false;
  Storage_Write(record->cUsrIndex, file, buf->szText, static_cast<int>(buf->dwLength));
  ClearRinexTextBuf(buf);
  return true;
}

}  // namespace

void Storage_Write(uint8_t user, FILE* file, const char* data, int length) {
  if (file == nullptr) {
    if (length > 0) std::printf("\r\n record user %d: %d bytes for a file that is not open, dropped\r\n", user + 1, length);
    return;
  }
  if (data == nullptr || length <= 0) return;
  // Flushed at once, so that a full or failing device shows here and not
  // at some later close that nobody checks.
  size_t written = std::fwrite(data, 1, static_cast<size_t>(length), file);
  // fwrite can succeed by filling the stdio buffer alone, so a failed flush cancels its count and
  // the message below reports 0 bytes written.
  if (std::fflush(file) != 0) written = 0;
  if (written != static_cast<size_t>(length))
    std::printf("\r\n record user %d: wrote %zu of %d bytes: %s\r\n", user + 1, written, length,
                std::strerror(errno));
  // Only what reached the file uses space.
  Storage_UsedSpace_Increase(user, static_cast<float>(written));
}

void Record_JW_Rinex_Write_Header(RecordConfigPara* record) {
  if (record == nullptr) return;
  char text[2048] = {};
  Rinex_Header_Get(text, sizeof text);
  Storage_Write(record->cUsrIndex, record->pNavFile[0], text, static_cast<int>(std::strlen(text)));
}

int Record_JW_bProcessDWXData(const uint8_t* frame, RecordConfigPara* record) {
  if (frame == nullptr || record == nullptr) return 0;
  for (int i = 0; i < 3; ++i)
    if (frame[i] != GNSS_NovatelMessage::Sync[i]) return 0;
  const uint16_t id = LeU16(frame + GNSS_NovatelMessage::LogNumberAt);
  const uint16_t body = LeU16(frame + GNSS_NovatelMessage::BodyLengthAt);
  // A body of 8,092 bytes still passes; 8,093 is turned away before a writer reads any of it.
  if (body > kRecordMaxBody) {
    std::printf("\r\n MSGID:%d", id);
    return 0;
  }

  if (id == kGpsEph || id == kBdsEph || id == kGloEph || id == kGloRawEph || id == kGalEph || id == kQzsEph) {
    bProcessEphemeris(frame, record);
    RinexTextBuf* order[] = {&record->GpsNavBuf, &record->QzsNavBuf, &record->GloNavBuf, &record->BdsNavBuf,
                             &record->GalNavBuf};
    // The id is not mapped to a buffer here: all five are tried, and those without pending text
    // cost neither a write nor a reopen.
    for (RinexTextBuf* buf : order)
      if (Flush(record, buf, record->pNavFile[0])) Record_ReopenFile(&record->pNavFile[0]);
  }
  if (id == kRange || id == kRangeCompressed) {
    bProcessEpoch(frame, record);
    Flush(record, &record->ObsBuf, record->pObsFile);
  }
  if (id == kMeteoData || id == kMeteoExtb) {
    if (id == kMeteoData)
      bProcessCMeteoData(frame, record);
    else
      bProcessCMeteodataextb(frame, record);
    Flush(record, &record->MetBuf, record->pMetFile);
  }
  return 1;
}
