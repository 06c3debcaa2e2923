#pragma once
// The older recorder's record of one recording user, `RecordConfigPara`: the
// user's open files, the parameters of the RINEX headers, the observation
// store and week bookkeeping of the RINEX writer, the seven text buffers the
// writers fill, folder and file paths, the navigation writer's duplicate
// filters, the start time of the current file, and the user's file type and
// storage device. `RecUsr` holds the five users' records (index = user
// number - 1) in static storage: each is about 1.5 MB, never on a stack.
//
// Nothing in the station starts the older recorder; the station control
// process reads `bRecStart` and `iRecDevice` of each record, which stay 0
// until a recorder sets them. The record owns its file handles (the
// recorder opens and closes them) and nothing on the heap.
//
// Threads: `mutex` guards the header parameters (iRinexVersion to
// szVersion) and the header-pending flags; GetRinexFileHeadPara takes it,
// and so do the writers around their reads of them. Text buffers, tables
// and handles have no lock: one thread routes a user's logs and flushes its
// buffers.

#include <pthread.h>

#include <cstdint>
#include <cstdio>

#include "rinex_gpstime.h"
#include "rinex_obsstore.h"
#include "rinex_orbit.h"
#include "rinex_range.h"
#include "rinex_textbuf.h"

constexpr int kRecordUsers = 5;
constexpr int kNavSystems = 5;  // GPS, GLONASS, BDS, Galileo, QZSS, in this order
constexpr int kRecordFiles = 8;  // raw, navigation 1-5, observation, meteorological
constexpr int kEphTextSize = 128;

struct RecordFileStart {
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wDay;
  uint16_t wMonth;
  uint16_t wYear;
};

struct RecordConfigPara {
  uint8_t cUsrIndex;   // recording user, 0-based; configuration accessors take cUsrIndex + 1
  uint8_t bRecStart;   // non-zero while this user records
  char szCompressPath[128];  // observation file the compression thread packs (user 1 only)
  FILE* pRawFile;
  FILE* pNavFile[kNavSystems];
  FILE* pObsFile;
  FILE* pMetFile;
  int bNavHeadPending[kNavSystems];  // GPS, GLONASS, BDS, Galileo, QZSS
  int bObsHeadPending;
  int bMetHeadPending;
  int iRinexVersion;     // 0 RINEX 2.10, 1 3.02, 2 3.04
  double dInterval;      // observation interval, s
  double dApproxPos[3];  // X, Y, Z, m
  char szObserver[20];   // as stored, not terminated when full
  char szAgency[40];     // as stored, not terminated when full
  char szRinexName[10];  // the antenna block's RINEX name, as stored
  char szAntType[21];    // antenna type, terminated
  char szVersion[22];    // RINEX VERSION / TYPE version field
  pthread_mutex_t mutex;
  CObsFile ObsFile;
  COrbit Orbit;
  RinexTextBuf GpsNavBuf;
  RinexTextBuf GloNavBuf;
  RinexTextBuf BdsNavBuf;
  RinexTextBuf GalNavBuf;
  RinexTextBuf QzsNavBuf;
  RinexTextBuf ObsBuf;
  RinexTextBuf MetBuf;
  char szFolderName[17];
  char szFolderPath[80];
  char szFilePath[kRecordFiles][80];  // in handle order
  char szTarPath[256];
  // Per satellite number, the last navigation record written.
  char GpsEphTable[36][kEphTextSize];
  char BdsEphTable[64][kEphTextSize];
  char GalEphTable[36][kEphTextSize];
  char GloEphTable[36][kEphTextSize];
  char QzsEphTable[36][kEphTextSize];
  RecordFileStart FileStart;
  int iFileType;   // 1 raw, 2 RINEX 3.02, 4 RINEX 2.10, 6 RINEX 3.04, 7 RTCM, 8 NMEA, 11 scintillation
  int iRecDevice;  // 0 internal card, 1 USB disk
};

extern RecordConfigPara RecUsr[kRecordUsers];

// Holds a record's mutex for its scope.
class RecordLock {
 public:
  explicit RecordLock(RecordConfigPara* rec) : mutex_(&rec->mutex) { pthread_mutex_lock(mutex_); }
  ~RecordLock() { pthread_mutex_unlock(mutex_); }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

 private:
  pthread_mutex_t* mutex_;
};

// Mutex with default attributes, file handles null, folder name and file
// paths cleared, FileStart.wHour, FileStart.wMinute, iFileType and
// iRecDevice 0. cUsrIndex and the header parameters are left alone.
void InitRecordConfigPara(RecordConfigPara* rec);
// The five ephemeris tables to zero bytes.
void ClearStaticEphembTable(RecordConfigPara* rec);
// Clears the seven text buffers, starts the observation store and the week
// bookkeeping afresh and clears the ephemeris tables.
void InitRinexStorageBuf(RecordConfigPara* rec);
// Copies the version text of iRinexVersion (0 "2.10", 1 "3.02", 2 "3.04",
// right-aligned in nine columns, 20 characters, NUL-filled to 22 bytes)
// into szVersion, as the navigation and observation headers print it; any
// other value leaves it. The caller holds the record's mutex.
void GetRinexVersion(RecordConfigPara* rec);
// Loads user `user`'s (1 to 5) RINEX header parameters from the
// configuration segment under the record's mutex. A file type other than
// 2, 4 or 6 leaves iRinexVersion as it was. A user number outside 1 to 5
// changes nothing.
void GetRinexFileHeadPara(uint8_t user, RecordConfigPara* rec);
