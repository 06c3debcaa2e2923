// The JW recorder's routing of framed logs to the RINEX writers and the
// flushing of their buffers to the user's files: end to end on a real
// receiver capture with built meteorological logs, for a RINEX 2.10, a 3.04
// and a JW user, in the sandbox's system root; then the routing's edge
// cases and the write primitive's failures.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GNSSFrames.h"
#include "GNSS_NovatelMessage.h"
#include "LegacyObsTest.h"
#include "MeteoFrames.h"
#include "RecordTestSupport.h"
#include "StdoutPipe.h"
#include "TestSupport.h"
#include "record_route.h"
#include "rinex_meteo.h"
#include "rinex_naventry.h"
#include "rinex_navheader.h"
#include "rinex_obsentry.h"

namespace {

using legacy_test::Met106;
using legacy_test::Met106Frame;
using legacy_test::Met108;
using legacy_test::Met108Frame;

// Feeds framed receiver logs to Record_JW_bProcessDWXData and compares what lands in the user's
// files with an expectation built separately. The main test keeps two records: one goes through
// the router and writes to open files, while its twin is handed to the writers directly and has
// its buffers emptied into strings after each frame. Both must see the same frames in the same
// order, since due headers and pending text are carried in the record from one log to the next.
// The other tests drive the router with built frames, a file opened for update, a full device and
// a null file.
std::string Take(RinexTextBuf* buf) {
  std::string text;
  // The length decides where the text ends, not a terminator, and text without the pending mark is
  // ignored.
  if (buf->bWritePending) text.assign(buf->szText, buf->dwLength);
  // Does for the twin what the router's flush does for the routed record; without it the next
  // frame would collect the same text twice.
  ClearRinexTextBuf(buf);
  return text;
}

uint16_t IdOf(const std::string& frame) {
  // The id is little-endian after the three sync bytes and the header length: 0x8C 0x00 gives 140.
  // The cast to uint8_t keeps a byte such as 0x8C from sign-extending into the high half.
  return static_cast<uint16_t>(static_cast<uint8_t>(frame[4]) | static_cast<uint8_t>(frame[5]) << 8);
}

class RecordRoute : public record_test::RecorderFixture {
 protected:
  void SetUp() override {
    RecorderFixture::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so the failure has to
    // be looked for before the shared state is touched.
    if (HasFatalFailure()) return;
    shared_nmea->Zda.Year = 2009;
    shared_nmea->Zda.Month = 8;
    shared_nmea->Zda.Day = 6;
    shared_nmea->Zda.Utc = 120000.0f;
    ::mkdir(At("/mnt").c_str(), 0755);
    ::mkdir(At("/mnt/mmc").c_str(), 0755);
    ::mkdir(At("/mnt/mmc/mmcblk0").c_str(), 0755);
  }

  // A record of user 1 as the recorder starts a file set: every header due.
  static std::unique_ptr<RecordConfigPara> Fresh(int version) {
    auto rec = legacy_test::ObsRecord(version);
    rec->dInterval = 1.0;
    for (int& due : rec->bNavHeadPending) due = 1;
    rec->bMetHeadPending = 1;
    return rec;
  }

  // The default mode appends, so a stream that is closed and reopened carries on at the end of the
  // file.
  FILE* Open(const std::string& name, const char* mode = "a+") {
    FILE* f = std::fopen(At("/mnt/mmc/mmcblk0/" + name).c_str(), mode);
    // EXPECT, because a fatal assertion cannot be used in a function that returns a value.
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  std::string Read(const std::string& name) { return station_test::ReadFileBytes(At("/mnt/mmc/mmcblk0/" + name)); }

  static void CloseAll(RecordConfigPara* rec) {
    // Bound by reference so that the null reaches the record; a second call then closes nothing.
    for (FILE*& f : rec->pNavFile)
      if (f) std::fclose(f), f = nullptr;
    if (rec->pObsFile) std::fclose(rec->pObsFile), rec->pObsFile = nullptr;
    if (rec->pMetFile) std::fclose(rec->pMetFile), rec->pMetFile = nullptr;
  }
};

TEST_F(RecordRoute, CaptureAndMeteoLogsReachTheFilesAsTheWritersMadeThem) {
  const std::string capture = station_test::TestDataPath("rtklib/oemv_200911218.gps");
  if (capture.empty()) GTEST_SKIP() << "receiver capture 'rtklib/oemv_200911218.gps' not found";
  std::vector<std::string> frames;
  for (const auto& f :
       station_test::FrameAll<Vandra_Module::GNSS_NovatelMessage>(station_test::ReadFileBytes(capture)))
    frames.push_back(f.raw);
  // Keeps a capture that frames to almost nothing from passing the comparisons below on near-empty
  // text.
  ASSERT_GT(frames.size(), 100u);
  // Meteorological logs among the others, of both kinds.
  const size_t n = frames.size();
  // The positions come from the count before any insertion. The 108 log goes in at the index the
  // 106 log has just taken, so it ends up ahead of it. Three positions with two logs each give the
  // six that metLines expects.
  for (size_t at : {n / 4, n / 2, 3 * n / 4}) {
    frames.insert(frames.begin() + static_cast<long>(at), Met106Frame({12, 29315, 5000, 101325}, 1544, 302400000));
    frames.insert(frames.begin() + static_cast<long>(at), Met108Frame({20090806, 120101, 21.5f, 48, 1012.5f}));
  }

  // Version 0 leads to 2.10 text and version 2 to 3.04, as the meteorological checks below show.
  const struct {
    const char* name;
    int version;
    bool jw;
  } users[] = {{"v210", 0, false}, {"v304", 2, false}, {"jw", 2, true}};
  for (const auto& u : users) {
    SCOPED_TRACE(u.name);
    // Small, so that the float figure keeps every byte of small writes.
    const float before = 1.0f;
    // Set again for each user, because the bytes written in the previous pass were taken off it.
    ASSERT_EQ(FirmwareSetCorsRecUsrFreeSpace(1, before), 0);
    auto rec = Fresh(u.version);
    // Starts with the same headers due as rec but gets no files, so its text stays in the buffers
    // until Take collects it.
    auto twin = Fresh(u.version);
    const std::string base = u.name;
    // One slot is opened, so the text of all five navigation buffers is expected in this one file.
    rec->pNavFile[0] = Open(base + ".nav");
    rec->pObsFile = Open(base + ".obs");
    rec->pMetFile = Open(base + ".met");

    std::string nav, obs, met;
    // This user's navigation header is written before the first log, so the expected text must
    // begin with it too.
    if (u.jw) {
      Record_JW_Rinex_Write_Header(rec.get());
      char header[2048] = {};
      Rinex_Header_Get(header, sizeof header);
      nav = header;
    }
    size_t epochs = 0, metLines = 0;
    for (const std::string& frame : frames) {
      const std::vector<uint8_t> a(frame.begin(), frame.end());
      EXPECT_EQ(Record_JW_bProcessDWXData(a.data(), rec.get()), 1);
      const std::vector<uint8_t> b(frame.begin(), frame.end());
      const uint16_t id = IdOf(frame);
      // Offered each frame whatever its id, unlike the epoch and meteorological writers, which are
      // picked by id below.
      bProcessEphemeris(b.data(), twin.get());
      if (id == 140 || id == 631) {
        bProcessEpoch(b.data(), twin.get());
        // The mark must be read before Take clears it; it tells whether this log yielded any text.
        if (twin->ObsBuf.bWritePending) ++epochs;
      }
      if (id == 106) bProcessCMeteoData(b.data(), twin.get());
      if (id == 108) bProcessCMeteodataextb(b.data(), twin.get());
      if (twin->MetBuf.bWritePending) ++metLines;
      // The order matters if one log leaves several buffers pending: it has to match the order in
      // which the router flushes them.
      for (RinexTextBuf* buf :
           {&twin->GpsNavBuf, &twin->QzsNavBuf, &twin->GloNavBuf, &twin->BdsNavBuf, &twin->GalNavBuf})
        nav += Take(buf);
      obs += Take(&twin->ObsBuf);
      met += Take(&twin->MetBuf);
      for (const RinexTextBuf* buf : {&rec->GpsNavBuf, &rec->QzsNavBuf, &rec->GloNavBuf, &rec->BdsNavBuf,
                                      &rec->GalNavBuf, &rec->ObsBuf, &rec->MetBuf})
        ASSERT_EQ(buf->bWritePending, 0) << "a buffer left pending after log " << id;
    }
    // Closing pushes out whatever the streams still hold, so it has to come before the files are
    // read back.
    CloseAll(rec.get());

    // Equality alone would also hold if neither side wrote anything, so these checks demand real
    // content first.
    EXPECT_GT(epochs, 40u);
    EXPECT_EQ(metLines, 6u);
    EXPECT_NE(nav.find("END OF HEADER"), std::string::npos);
    EXPECT_NE(obs.find("END OF HEADER"), std::string::npos);
    EXPECT_NE(met.find(u.version == 0 ? "     2.10" : "     3.04"), std::string::npos);
    // The 108 log with 20090806, 120101, 21.5, 48 and 1012.5 becomes date, time, then 1012.5, 21.5
    // and 48. The year is 9 in the 2.10 line and 2009 in the 3.04 line.
    EXPECT_NE(met.find(u.version == 0 ? " 9  8  6 12  1  1 1012.5   21.5   48\r\n"
                                      : " 2009  8  6 12  1  1 1012.5   21.5   48\r\n"),
              std::string::npos);
    EXPECT_EQ(Read(base + ".nav"), nav);
    EXPECT_EQ(Read(base + ".obs"), obs);
    EXPECT_EQ(Read(base + ".met"), met);
    // Searching backwards from position 0 can match at the very start only, which makes this a
    // prefix test.
    if (u.jw) EXPECT_EQ(Read(base + ".nav").rfind("     3.04           N: GNSS NAV DATA", 0), 0u);
    // Every byte written used space, and nothing more.
    const double written = static_cast<double>(nav.size() + obs.size() + met.size());
    // The figure is in MiB, so bytes are divided by 1048576; the tolerance of 1e-5 is about ten
    // bytes.
    EXPECT_NEAR(FirmwareReadCorsRecUsrFreeSpace(1), before - written / 1048576.0, 1e-5);
  }
}

TEST_F(RecordRoute, FramesThatAreRefusedOrLeadNowhere) {
  auto rec = Fresh(2);
  rec->pNavFile[0] = Open("edge.nav");
  rec->pObsFile = Open("edge.obs");
  rec->pMetFile = Open("edge.met");
  station_test::StdoutPipe out;
  // The two long bodies straddle the limit: 8092 bytes are taken and 8093 refused. A short
  // meteorological log still returns 1, since the frame itself is accepted and merely yields no
  // text.
  const struct {
    const char* what;
    std::string frame;
    int result;
  } cases[] = {
      {"id 40", station_test::NovatelFrame(40, 2303, 0, std::string(100, '\x55')), 1},
      {"body of 8092", station_test::NovatelFrame(40, 2303, 0, std::string(8092, '\0')), 1},
      {"body of 8093", station_test::NovatelFrame(40, 2303, 0, std::string(8093, '\0')), 0},
      {"bad sync", std::string("\xAA\x44\x13") + station_test::NovatelFrame(106, 2303, 0, std::string(24, '\0')).substr(3),
       0},
      {"met log 108 one byte short", station_test::NovatelFrame(108, 2303, 0, std::string(77, '\0')), 1},
      {"met log 106 one byte short", station_test::NovatelFrame(106, 2303, 0, std::string(23, '\0')), 1},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes(c.frame.begin(), c.frame.end());
    EXPECT_EQ(Record_JW_bProcessDWXData(bytes.data(), rec.get()), c.result) << c.what;
  }
  EXPECT_NE(out.Text().find("\r\n MSGID:40"), std::string::npos);
  // The second search starts one character after the first hit, so npos means the message was
  // printed once, although two other frames with id 40 went through.
  EXPECT_EQ(out.Text().find("MSGID:40", out.Text().find("MSGID:40") + 1), std::string::npos)
      << "only the 8093-byte body is refused";
  CloseAll(rec.get());
  // Fresh left every header due, so empty files also show that a header waits for a log that
  // yields text.
  EXPECT_EQ(Read("edge.nav"), "");
  EXPECT_EQ(Read("edge.obs"), "");
  EXPECT_EQ(Read("edge.met"), "");
}

TEST_F(RecordRoute, NavigationBuffersInOrderWithAReopenAfterEach) {
  auto rec = Fresh(2);
  // With no header due, the file receives just the two stored texts.
  for (int& due : rec->bNavHeadPending) due = 0;
  // Opened for update at the start of a file that holds "####": without a
  // reopen (which appends) the second text would overwrite the first's end.
  station_test::PutFile(At("/mnt/mmc/mmcblk0/order.nav"), "######");
  rec->pNavFile[0] = Open("order.nav", "r+");
  // Stored before the GPS text on purpose: the file must follow the order of the buffers, not the
  // order of storing.
  StorageEphemeris2FileBuffer(&rec->GalNavBuf, "E11\n", 4);
  StorageEphemeris2FileBuffer(&rec->GpsNavBuf, "G07\n", 4);
  // A GPS log the decoder refuses: only the pending texts are written.
  const std::string frame = station_test::NovatelFrame(41, 2303, 0, std::string(8, '\0'));
  const std::vector<uint8_t> bytes(frame.begin(), frame.end());
  EXPECT_EQ(Record_JW_bProcessDWXData(bytes.data(), rec.get()), 1);
  // Writing at offset 0 turns "######" into "G07\n##", and the reopened stream then appends
  // "E11\n". The read comes before CloseAll, so the router itself must have pushed both texts out.
  EXPECT_EQ(Read("order.nav"), "G07\n##E11\n");
  EXPECT_EQ(rec->GpsNavBuf.bWritePending | rec->GalNavBuf.bWritePending, 0);
  CloseAll(rec.get());
}

TEST_F(RecordRoute, FailedWritesAreReportedAndNotCounted) {
  ASSERT_EQ(FirmwareSetCorsRecUsrFreeSpace(1, 500.0f), 0);
  auto rec = Fresh(2);
  // On Linux this device can be opened, but writes that reach it fail with "no space left", which
  // gives a write error without filling a disk.
  rec->pMetFile = std::fopen("/dev/full", "w");
  ASSERT_NE(rec->pMetFile, nullptr);
  station_test::StdoutPipe out;
  const std::string frame = Met108Frame({20240131, 93005, -3.5f, 45, 1013.2f});
  const std::vector<uint8_t> bytes(frame.begin(), frame.end());
  // The result speaks for the frame, not for the storage, so it stays 1 when the write fails.
  EXPECT_EQ(Record_JW_bProcessDWXData(bytes.data(), rec.get()), 1);
  EXPECT_NE(out.Text().find("wrote 0 of"), std::string::npos) << out.Text();
  EXPECT_EQ(FirmwareReadCorsRecUsrFreeSpace(1), 500.0f);
  // The failed text is not kept for another try, so it cannot pile up in front of the next log's
  // text.
  EXPECT_EQ(rec->MetBuf.bWritePending, 0);
  std::fclose(rec->pMetFile);

  // No file open: the text is dropped, and the console says so.
  rec->pMetFile = nullptr;
  EXPECT_EQ(Record_JW_bProcessDWXData(bytes.data(), rec.get()), 1);
  EXPECT_NE(out.Text().find("for a file that is not open, dropped"), std::string::npos) << out.Text();
  EXPECT_EQ(rec->MetBuf.bWritePending, 0);
  EXPECT_EQ(rec->MetBuf.dwLength, 0u);
  EXPECT_EQ(FirmwareReadCorsRecUsrFreeSpace(1), 500.0f);
}

}  // namespace
