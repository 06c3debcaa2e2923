/*
 * Holds the records of the recording users and prepares them for RINEX output.
 * InitRecordConfigPara sets up the mutex, handles and paths, InitRinexStorageBuf empties the text
 * buffers and ephemeris tables, and GetRinexFileHeadPara copies the header values from shared
 * memory under the record's mutex. The mutex must therefore be initialised first, and
 * GetRinexVersion belongs after GetRinexFileHeadPara, whose iRinexVersion it turns into text.
 */
#include "record_store.h"

#include <cstring>
#include <initializer_list>

#include "shm_accessors.h"

// GetRinexFileHeadPara copies these fields by the size of the destination; with unequal widths it
// would read past the source or cut the text.
static_assert(sizeof(RecordConfigPara::szRinexName) == sizeof(AntennaConfig::RinexName), "RINEX name width");
static_assert(sizeof(RecordConfigPara::szAntType) == sizeof(AntennaConfig::CurAntType), "antenna type width");
static_assert(sizeof(RecordConfigPara::szObserver) == sizeof(RinexHeaderInfo::ObserverName), "observer width");
static_assert(sizeof(RecordConfigPara::szAgency) == sizeof(RinexHeaderInfo::AgencyName), "agency width");

RecordConfigPara RecUsr[kRecordUsers];

// For a record not in use: the handles are set to null without being closed, and initialising a
// mutex that is already initialised is undefined.
void InitRecordConfigPara(RecordConfigPara* rec) {
  pthread_mutex_init(&rec->mutex, nullptr);
  rec->pRawFile = nullptr;
  for (FILE*& f : rec->pNavFile) f = nullptr;
  rec->pObsFile = nullptr;
  rec->pMetFile = nullptr;
  std::memset(rec->szFolderName, 0, sizeof rec->szFolderName);
  std::memset(rec->szFilePath, 0, sizeof rec->szFilePath);
  rec->FileStart.wHour = 0;
  rec->FileStart.wMinute = 0;
  rec->iFileType = 0;
  rec->iRecDevice = 0;
}

void ClearStaticEphembTable(RecordConfigPara* rec) {
  std::memset(rec->GpsEphTable, 0, sizeof rec->GpsEphTable);
  std::memset(rec->BdsEphTable, 0, sizeof rec->BdsEphTable);
  std::memset(rec->GalEphTable, 0, sizeof rec->GalEphTable);
  std::memset(rec->GloEphTable, 0, sizeof rec->GloEphTable);
  std::memset(rec->QzsEphTable, 0, sizeof rec->QzsEphTable);
}

void InitRinexStorageBuf(RecordConfigPara* rec) {
  for (RinexTextBuf* buf : {&rec->GpsNavBuf, &rec->GloNavBuf, &rec->BdsNavBuf, &rec->GalNavBuf, &rec->QzsNavBuf,
                            &rec->ObsBuf, &rec->MetBuf})
    ClearRinexTextBuf(buf);
  CObsFile_Init(&rec->ObsFile);
  COrbit_Init(&rec->Orbit);
  ClearStaticEphembTable(rec);
}

void GetRinexVersion(RecordConfigPara* rec) {
  static const char* const kVersions[] = {"     2.10           ", "     3.02           ", "     3.04           "};
  // An index outside the table leaves the earlier version text in place.
  if (rec->iRinexVersion < 0 || rec->iRinexVersion > 2) return;
  const char* version = kVersions[rec->iRinexVersion];
  std::memset(rec->szVersion, 0, sizeof rec->szVersion);
  // The terminator is not copied; the zeroing before it clears whatever an earlier text left
  // behind.
  std::memcpy(rec->szVersion, version, std::strlen(version));
}

void GetRinexFileHeadPara(uint8_t user, RecordConfigPara* rec) {
  // A bad user number would load blanks over the current parameters.
  if (user < 1 || user > kRecordUsers) return;
  RinexHeaderInfo names;
  std::memset(&names, 0, sizeof names);
  FirmwareReadCorsRinexHeaderInfo(&names, user);

  pthread_mutex_lock(&rec->mutex);
  SampleInterval intervals;
  std::memset(&intervals, 0, sizeof intervals);
  FirmwareReadCorsRecUsrSampleInterval(&intervals, user);
  rec->dInterval = static_cast<double>(intervals.rawData[0]);

  // The file type picks the index that GetRinexVersion uses: type 4 gives 0 and "2.10", type 2
  // gives 1 and "3.02", type 6 gives 2 and "3.04". Other types keep the index already stored.
  switch (FirmwareReadCorsRecUsrRecFileType(user)) {
    case 4: rec->iRinexVersion = 0; break;
    case 2: rec->iRinexVersion = 1; break;
    case 6: rec->iRinexVersion = 2; break;
    default: break;  // raw, RTCM, NMEA, scintillation: no RINEX version of their own
  }

  XYZCoordinate position;
  std::memset(&position, 0, sizeof position);
  FirmwareGetXYZCoordinate(&position);
  rec->dApproxPos[0] = position.X;
  rec->dApproxPos[1] = position.Y;
  rec->dApproxPos[2] = position.Z;

  AntennaConfig antenna;
  std::memset(&antenna, 0, sizeof antenna);
  FirmwareReadCorsAntennaConfig(&antenna);
  std::memcpy(rec->szRinexName, antenna.RinexName, sizeof rec->szRinexName);
  // Stops one byte short of the field, so the zeroed last byte always ends the antenna type, even
  // when the source fills its whole width.
  const size_t typeLength = strnlen(antenna.CurAntType, sizeof rec->szAntType - 1);
  std::memset(rec->szAntType, 0, sizeof rec->szAntType);
  std::memcpy(rec->szAntType, antenna.CurAntType, typeLength);

  std::memcpy(rec->szObserver, names.ObserverName, sizeof rec->szObserver);
  std::memcpy(rec->szAgency, names.AgencyName, sizeof rec->szAgency);
  pthread_mutex_unlock(&rec->mutex);
}
