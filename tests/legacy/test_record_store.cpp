// The older recorder's records: the five static records, their
// initialisations, and the loading of RINEX header parameters from the
// station's configuration segments, created here as the station creates
// them, inside the sandbox's private IPC namespace.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "record_store.h"
#include "sharememory.h"
#include "shm_accessors.h"

namespace {

// InitRecordConfigPara resets only part of a record: the user index and the header parameters keep
// what they held. Zeroing everything first gives those fields a known value.
std::unique_ptr<RecordConfigPara> Record() {
  auto rec = std::make_unique<RecordConfigPara>();
  std::memset(rec.get(), 0, sizeof(RecordConfigPara));
  InitRecordConfigPara(rec.get());
  return rec;
}

// Distinct settings for every recording user, so that a parameter read
// from the wrong user shows.
void FillUsers() {
  // Types 4, 2 and 6, held by users 1 to 3, set iRinexVersion to 0, 1 and 2; types 1 and 11 leave
  // it as it was. Changing this order changes the versions LoadsEachUsersHeaderParameters has to
  // expect.
  const int types[] = {4, 2, 6, 1, 11};
  for (int n = 1; n <= 5; ++n) {
    RecUsrConfig& u = shared_config->RecUsr[n - 1];
    u.FileType = static_cast<uint8_t>(types[n - 1]);
    // 99 here and 77 in rawData[1] are decoys. The load must take the interval from rawData[0],
    // which is 0.5 for user 1 and 2.5 for user 5.
    u.sampleIntl.rtcm[0] = 99.0f;
    u.sampleIntl.rawData[0] = 0.5f * n;
    u.sampleIntl.rawData[1] = 77.0f;
    std::memset(u.rinexInfo.ObserverName, 'a' + n, sizeof u.rinexInfo.ObserverName);  // full, no terminator
    std::memset(u.rinexInfo.AgencyName, 'A' + n, sizeof u.rinexInfo.AgencyName);
  }
  AntennaConfig antenna;
  std::memset(&antenna, 0, sizeof antenna);
  std::memcpy(antenna.RinexName, "0123456789", 10);
  std::memcpy(antenna.CurAntType, "TRM59800.00     NONEX", 21);  // 21 characters, no terminator
  // An ASSERT in a helper returns from the helper only. That is enough here because SetUp does
  // nothing after FillUsers, and GoogleTest skips the test body once SetUp has recorded a fatal
  // failure.
  ASSERT_EQ(FirmwareSetCorsAntennaConfig(&antenna), 0);
  XYZCoordinate xyz{};
  xyz.X = -2148744.123;
  xyz.Y = 4426641.456;
  xyz.Z = 4044655.789;
  ASSERT_EQ(FirmwareSetXYZCoordinate(&xyz), 0);
}

class RecordStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The segments come first because FillUsers writes through shared_config; a failed creation
    // ends SetUp before that pointer is used.
    ASSERT_EQ(FirmwareCreatConfigShareMemory(), 0);
    ASSERT_EQ(FirmwareCreatMonitorShareMemory(), 0);
    ASSERT_EQ(FirmwareCreatNmeaInfoShareMemory(), 0);
    FillUsers();
  }
};

}  // namespace

TEST_F(RecordStore, LoadsEachUsersHeaderParameters) {
  struct Case {
    uint8_t user;
    int version;  // iRinexVersion after the load, from 7
  };
  const Case cases[] = {{1, 0}, {2, 1}, {3, 2}, {4, 7}, {5, 7}};
  for (const Case& c : cases) {
    auto rec = Record();
    // The load does not produce 7 for any of these file types, so finding it afterwards means the
    // field was not written.
    rec->iRinexVersion = 7;
    GetRinexFileHeadPara(c.user, rec.get());
    const std::string what = "user " + std::to_string(c.user);
    EXPECT_EQ(rec->iRinexVersion, c.version) << what;
    EXPECT_DOUBLE_EQ(rec->dInterval, 0.5 * c.user) << what;
    EXPECT_DOUBLE_EQ(rec->dApproxPos[0], -2148744.123) << what;
    EXPECT_DOUBLE_EQ(rec->dApproxPos[1], 4426641.456) << what;
    EXPECT_DOUBLE_EQ(rec->dApproxPos[2], 4044655.789) << what;
    // This name and the two texts below are compared by length, so no terminator is required after
    // them. The antenna type is compared as a C string: the 21st source character, the X, must
    // give way to the terminator.
    EXPECT_EQ(std::string(rec->szRinexName, 10), "0123456789") << what;
    EXPECT_STREQ(rec->szAntType, "TRM59800.00     NONE") << what;
    EXPECT_EQ(std::string(rec->szObserver, 20), std::string(20, static_cast<char>('a' + c.user))) << what;
    EXPECT_EQ(std::string(rec->szAgency, 40), std::string(40, static_cast<char>('A' + c.user))) << what;
  }

  // File types 7 (RTCM) and 8 (NMEA) keep the version too; a short antenna
  // type leaves no stale characters behind.
  auto rec = Record();
  std::memset(rec->szAntType, 'X', sizeof rec->szAntType);
  AntennaConfig antenna{};
  std::memcpy(antenna.CurAntType, "ASH701945", 9);
  ASSERT_EQ(FirmwareSetCorsAntennaConfig(&antenna), 0);
  for (int type : {7, 8}) {
    ASSERT_EQ(FirmwareSetCorsRecUsrRecFileType(1, type), 0);
    rec->iRinexVersion = 2;
    GetRinexFileHeadPara(1, rec.get());
    EXPECT_EQ(rec->iRinexVersion, 2) << "file type " << type;
    EXPECT_DOUBLE_EQ(rec->dInterval, 0.5) << "file type " << type;
  }
  // Nine characters and twelve zeros make up the 21 bytes of the field, so an X surviving from the
  // fill above fails the comparison.
  EXPECT_EQ(std::string(rec->szAntType, sizeof rec->szAntType), std::string("ASH701945") + std::string(12, '\0'));
}

TEST_F(RecordStore, AUserNumberOutsideOneToFiveChangesNothing) {
  auto rec = Record();
  // A real load comes first so that the record holds non-zero settings: a bad user number that
  // cleared fields would then show as well as one that filled them.
  GetRinexFileHeadPara(2, rec.get());
  auto before = std::make_unique<RecordConfigPara>();
  std::memcpy(before.get(), rec.get(), sizeof(RecordConfigPara));
  for (uint8_t user : {0, 6, 255}) {
    GetRinexFileHeadPara(user, rec.get());
    EXPECT_EQ(std::memcmp(before.get(), rec.get(), sizeof(RecordConfigPara)), 0) << "user " << int(user);
  }
}

TEST_F(RecordStore, Initialisations) {
  auto rec = Record();
  rec->cUsrIndex = 3;
  GetRinexFileHeadPara(4, rec.get());
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // One stream stands behind two members. InitRecordConfigPara is expected to drop both pointers,
  // and the test closes the stream itself, once, after the checks.
  rec->pObsFile = file;
  rec->pNavFile[4] = file;
  std::strcpy(rec->szFolderName, "4-site");
  std::strcpy(rec->szFilePath[6], "/mnt/mmc/mmcblk0/4-site/obs");
  rec->FileStart = {10, 20, 5, 6, 2024};
  rec->iFileType = 4;
  rec->iRecDevice = 1;
  InitRecordConfigPara(rec.get());
  EXPECT_EQ(rec->pObsFile, nullptr);
  EXPECT_EQ(rec->pNavFile[4], nullptr);
  EXPECT_EQ(rec->szFolderName[0], 0);
  EXPECT_EQ(rec->szFilePath[6][0], 0);
  EXPECT_EQ(rec->FileStart.wHour, 0);
  EXPECT_EQ(rec->FileStart.wMinute, 0);
  EXPECT_EQ(rec->FileStart.wYear, 2024) << "only hour and minute are reset";
  EXPECT_EQ(rec->iFileType, 0);
  EXPECT_EQ(rec->iRecDevice, 0);
  // The user index and the header parameters stay.
  EXPECT_EQ(rec->cUsrIndex, 3);
  EXPECT_DOUBLE_EQ(rec->dInterval, 2.0);
  EXPECT_STREQ(rec->szAntType, "TRM59800.00     NONE");
  EXPECT_EQ(pthread_mutex_lock(&rec->mutex), 0);
  EXPECT_EQ(pthread_mutex_unlock(&rec->mutex), 0);
  std::fclose(file);

  // RINEX state: every buffer empty and not pending, tables empty, the
  // store and week bookkeeping fresh.
  for (RinexTextBuf* b : {&rec->GpsNavBuf, &rec->GloNavBuf, &rec->BdsNavBuf, &rec->GalNavBuf, &rec->QzsNavBuf,
                          &rec->ObsBuf, &rec->MetBuf})
    StorageEphemeris2FileBuffer(b, "x", 1);
  // The slots lie at different depths of the tables, so a reset that clears just the first entry
  // of each fails here. The text does not matter, because the check looks for a zero first byte.
  std::strcpy(rec->GpsEphTable[3], "G04 record");
  std::strcpy(rec->BdsEphTable[63], "C63 record");
  std::strcpy(rec->QzsEphTable[35], "J record");
  std::strcpy(rec->GalEphTable[0], "E record");
  std::strcpy(rec->GloEphTable[20], "R record");
  rec->ObsFile.dPrevTime = 12;
  rec->Orbit.iWeek = 2300;
  rec->Orbit.iLeapSeconds = 0;
  InitRinexStorageBuf(rec.get());
  for (RinexTextBuf* b : {&rec->GpsNavBuf, &rec->GloNavBuf, &rec->BdsNavBuf, &rec->GalNavBuf, &rec->QzsNavBuf,
                          &rec->ObsBuf, &rec->MetBuf}) {
    EXPECT_EQ(b->dwLength, 0u);
    EXPECT_EQ(b->bWritePending, 0);
    EXPECT_EQ(b->szText[0], 0);
  }
  EXPECT_EQ(rec->GpsEphTable[3][0], 0);
  EXPECT_EQ(rec->BdsEphTable[63][0], 0);
  EXPECT_EQ(rec->QzsEphTable[35][0], 0);
  EXPECT_EQ(rec->GalEphTable[0][0], 0);
  EXPECT_EQ(rec->GloEphTable[20][0], 0);
  // Zeroing the record is no substitute for InitRinexStorageBuf: the previous epoch restarts at -1
  // and 65535, and the leap seconds at 18.
  EXPECT_EQ(rec->ObsFile.dPrevTime, -1.0);
  EXPECT_EQ(rec->ObsFile.wPrevWeek, 65535);
  EXPECT_EQ(rec->Orbit.iWeek, 0);
  EXPECT_EQ(rec->Orbit.iLeapSeconds, 18);
}

TEST(RecUsr, FiveRecordsThatStartIdle) {
  static_assert(sizeof(RecUsr) / sizeof(RecUsr[0]) == 5, "five recording users");
  // These are the process-wide records, so the check holds only as long as nothing run earlier in
  // the same process has started a recording in them.
  for (const RecordConfigPara& r : RecUsr) {
    EXPECT_EQ(r.bRecStart, 0);
    EXPECT_EQ(r.iRecDevice, 0);
    EXPECT_EQ(r.pObsFile, nullptr);
  }
  // A record that was never initialised can still be locked.
  EXPECT_EQ(pthread_mutex_lock(&RecUsr[4].mutex), 0);
  EXPECT_EQ(pthread_mutex_unlock(&RecUsr[4].mutex), 0);
}
