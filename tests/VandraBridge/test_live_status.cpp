// The bridge's live status writers, station and antenna functions and the
// COM1 configurator against in-process records and a receiver module whose
// board never answers (queued commands stay for the test to read). The
// module's latest messages are decoded from frames by its own classes, so
// the writers see what the decoders made of them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BoardQueueTest.h"
#include "DataRecord.h"
#include "GNSSFrames.h"
#include "LogCapture.h"
#include "LogCount.h"
#include "TestSupport.h"
#include "VandraBridge.h"
#include "VandraBridge_Com1.h"
#include "VandraBridge_LiveStatus.h"
#include "VandraBridge_PollCopies.h"
#include "VandraBridge_Station.h"
#include "Vandra_JSON.h"
#include "Vandra_Sysroot.h"
#include "sharememory.h"
#include "shm.h"
#include "shm_accessors.h"

using namespace station_test;
using Vandra_Module::T820Pro_DataRecord;

namespace {

// Returns the four bytes as they lie in memory. The length is given explicitly because some of
// them may be zero, which would otherwise end the string early.
std::string Float32(float f) { return std::string(reinterpret_cast<const char*>(&f), sizeof f); }

// Builds log 174 with the five DOPs in the order of the parameters, followed by a satellite count
// of zero: 24 bytes of body in all.
std::string PsrdopFrame(float gdop, float pdop, float hdop, float htdop, float tdop) {
  std::string body;
  for (float f : {gdop, pdop, hdop, htdop, tdop}) body += Float32(f);
  body += std::string(4, '\0');  // no satellites listed
  return NovatelFrame(174, 2300, 1000, body);
}

// Lines as the board gets them, without their line ends.
std::vector<std::string> Lines(const std::vector<std::string>& queued) {
  std::vector<std::string> out;
  // Each line is taken by value because it is trimmed in place; the queue's copy handed in stays
  // as it is.
  for (std::string l : queued) {
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    out.push_back(l);
  }
  return out;
}

// The Firmware accessors work on the records behind three global pointers. Pointing these at plain
// heap objects lets a test write a value, run a bridge function and read the result without any
// shared memory segment.
class LiveStatus : public BoardQueueTest {
 protected:
  void SetUp() override {
    BoardQueueTest::SetUp();
    if (HasFatalFailure()) return;
    shared_config = config_.get();
    shared_monitor = monitor_.get();
    shared_nmea = nmea_.get();
  }
  // The pointers are cleared first; the records themselves are freed later, when the fixture is
  // destroyed.
  void TearDown() override {
    shared_config = nullptr;
    shared_monitor = nullptr;
    shared_nmea = nullptr;
    BoardQueueTest::TearDown();
  }
  // The latest messages as the module's store keeps them, decoded by the
  // module's own classes (the board of this fixture never answers, so the
  // link keeps its data framers closed).
  void FeedGga(const std::string& sentence) {
    // at(0) throws if the sentence yields no frame, so a badly written test sentence ends the test
    // and is not mistaken for an empty GGA.
    gnss.GGA = Vandra_Module::GNSS_GPGGAMessage(FrameAll<Vandra_Module::GNSS_NMEAMessage>(sentence).at(0));
  }
  void FeedPsrdop(const std::string& frame) {
    gnss.PSRDOP = Vandra_Module::GNSS_PSRDOPB(FrameAll<Vandra_Module::GNSS_NovatelMessage>(frame).at(0));
  }
  void FeedRangecmp(const std::string& bytes) {
    for (const auto& framed : FrameAll<Vandra_Module::GNSS_NovatelMessage>(bytes)) {
      // Bytes 4 and 5 of the header hold the message id, low byte first, so only id 140 passes.
      // The cast is needed because 140 does not fit a signed char and would compare as -116.
      if (static_cast<uint8_t>(framed.raw[4]) != 140 || framed.raw[5] != 0) continue;
      Vandra_Module::GNSS_RANGECMPB m(framed);
      // A log that fails to decode leaves the previous one in place, so after a whole capture the
      // last valid one remains.
      if (m.valid) gnss.RANGECMP = m;
    }
  }
  // The record's 16-byte id field, as the web side writes it (no zero byte
  // after 16 characters).
  void SetStationId(const std::string& id) {
    // The field is cleared first, so a short id leaves no tail of a longer one behind. An id of 17
    // characters is cut to the 16 that fit.
    std::memset(config_->StationID, 0, sizeof config_->StationID);
    std::memcpy(config_->StationID, id.data(), std::min(id.size(), sizeof config_->StationID));
  }
  // Reads and then empties the queue, so each call returns only what was queued since the last
  // one. The board never answers, so nothing else takes the lines away.
  std::vector<std::string> TakeLines() {
    std::vector<std::string> lines = Lines(Queue());
    std::lock_guard<std::mutex> guard(gnss.gnssIO->lock);
    gnss.gnssIO->commandQueue.clear();
    return lines;
  }

  std::unique_ptr<CorsConfigPara> config_{new CorsConfigPara()};
  std::unique_ptr<CorsMonitorPara> monitor_{new CorsMonitorPara()};
  std::unique_ptr<NmeaInfo> nmea_{new NmeaInfo()};
};

// --- GGA, DOP and precision -------------------------------------------------

TEST_F(LiveStatus, GgaRecordHoldsTheSentenceFieldsWithHemispheresNormalised) {
  // The second sentence has no latitude letter and an unknown longitude letter; these are recorded
  // as N and E.
  struct Case {
    const char* sentence;
    char latdir, londir;
  } cases[] = {
      {"GPGGA,123519.50,4807.0380,S,01131.0000,W,4,12,0.9,545.4,M,46.9,M,3,0123", 'S', 'W'},
      {"GPGGA,123519.50,4807.0380,,01131.0000,X,4,12,0.9,545.4,M,46.9,M,3,0123", 'N', 'E'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    FeedGga(NMEASentence(c.sentence));
    VandraBridge_GPGGA();
    tga_Gga_Info gga{};
    ASSERT_EQ(FirmwareReadNmeaGga(&gga), 0);
    EXPECT_FLOAT_EQ(gga.Utc, 123519.50f);
    // The record keeps the sentence's degrees and minutes: 4807.038 is 48 degrees 7.038 minutes.
    // The value stays positive in the south and west as well, and only the letter tells the side.
    EXPECT_DOUBLE_EQ(gga.Latitude, 4807.038);
    EXPECT_EQ(gga.Latdir, c.latdir);
    EXPECT_DOUBLE_EQ(gga.Longitude, 1131.0);
    EXPECT_EQ(gga.Londir, c.londir);
    EXPECT_EQ(gga.FixStatus, 4);
    EXPECT_EQ(gga.FixSatellite, 12);
    EXPECT_FLOAT_EQ(gga.Hdop, 0.9f);
    EXPECT_DOUBLE_EQ(gga.Altitude, 545.4);
    EXPECT_EQ(gga.AltUnit, 'M');
    EXPECT_FLOAT_EQ(gga.Undulation, 46.9f);
    EXPECT_EQ(gga.UndUnit, 'M');
    EXPECT_EQ(gga.Age, 3);
    // The leading zero of "0123" has no meaning; the id is read as decimal 123.
    EXPECT_EQ(gga.StationID, 123);
    EXPECT_EQ(gga.Available, 0);
  }
}

TEST(PrecisionClass, ByPdopAndWeakShareOfTheFirstBand) {
  // PDOP decides first: 2.0 gives class 1 and 4.0 still gives class 2. Above 4 the share of weak
  // first-band signals counts: 10 of 25 gives class 3, while both 5 and 15 of 25 give class 4.
  struct Case {
    double pdop;
    int total, weak, cls;
  } cases[] = {
      {2.0, 25, 10, 1}, {4.0, 25, 10, 2}, {4.1, 25, 10, 3},  // 40 %
      {4.1, 25, 5, 4},                                       // 20 %
      {4.1, 25, 15, 4},                                      // 60 %
      {4.1, 0, 0, 4},                                        // no first band: no division
      {1.0, 0, 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VandraBridge_PrecisionClass(c.pdop, c.total, c.weak), c.cls) << c.pdop << " " << c.total << " " << c.weak;
}

TEST_F(LiveStatus, PrecisionFiguresComeFromTheDopsAndInventNothing) {
  // The expected figures follow from these DOPs. VDOP is the root of 2.0² - 1.2² = 2.56, so 1.6.
  // The horizontal precision is 1.2 * 1.5 = 1.8, the vertical 1.6 * 1.5 = 2.4 and the time figure
  // 1.5 * 10 = 15.
  FeedPsrdop(PsrdopFrame(2.5f, 2.0f, 1.2f, 1.1f, 1.5f));
  ASSERT_TRUE(gnss.PSRDOP.valid);
  VandraBridge_PSRDOP();
  PSRDOPParameter dop{};
  PreCisionParameter p{};
  FirmwareReadPSRDOPParameter(&dop);
  FirmwareReadPreCisionParameter(&p);
  EXPECT_FLOAT_EQ(dop.Pdop, 2.0f);
  EXPECT_NEAR(dop.Vdop, 1.6, 1e-5);
  EXPECT_FLOAT_EQ(p.Hprecision, 1.8f);
  EXPECT_NEAR(p.Eprecision, 2.4, 1e-5);
  EXPECT_FLOAT_EQ(p.Tprecision, 15.0f);
  // The DOP log offers nothing to work these three out from, so they stay at zero.
  EXPECT_EQ(p.Sprecision, 0.0f);
  EXPECT_EQ(p.Cprecision, 0.0f);
  EXPECT_EQ(p.Mprecision, 0.0f);
  EXPECT_EQ(p.Available, 1);
}

TEST_F(LiveStatus, PdopAbove1000GivesVdop9999AndLeavesTheVisibleCounts) {
  // The six counts are all different and set beforehand, so any later write to them is noticed.
  const uint8_t counts[6] = {1, 2, 3, 4, 5, 6};
  FirmwareSetVisibleSatNum(counts);
  FeedPsrdop(PsrdopFrame(1600.0f, 1500.0f, 3.0f, 2.0f, 900.0f));
  // The two band counters are globals that the satellite log fills. Zeroing them removes what an
  // earlier test left; with PDOP above 4 and no first band the class is then 4.
  L1Total = 0;
  L1Less35 = 0;
  VandraBridge_PSRDOP();
  PSRDOPParameter dop{};
  PreCisionParameter p{};
  FirmwareReadPSRDOPParameter(&dop);
  FirmwareReadPreCisionParameter(&p);
  // The formula would give nearly 1500 here; above the limit the fixed 9999 is used in its place,
  // and the precision follows from it as 9999 * 1.5 = 14998.5.
  EXPECT_EQ(dop.Vdop, 9999.0f);
  EXPECT_FLOAT_EQ(p.Eprecision, 14998.5f);
  EXPECT_EQ(p.Available, 4);

  // The PDOP of 1500 is still in force when this log arrives. It holds back the visible counts but
  // not the block with the satellites themselves.
  VandraBridge_M925(NovatelFrame(925, 2300, 5000, M925Body(1, 0x01, 0, {{5, 100, 40}})));
  uint8_t now[6] = {};
  FirmwareReadVisibleSatNum(now);
  EXPECT_EQ(std::memcmp(now, counts, 6), 0);
  EXPECT_EQ(FirmwareReadM925UsedSatNum(), 1) << "the satellite block is still written";
}

// --- satellite block --------------------------------------------------------

TEST_F(LiveStatus, SatelliteBlockCopiesTheLogAndCutsAt64) {
  std::vector<M925Entry> sats;
  // Number, azimuth and elevation all run with the index, so a shifted entry is seen at once:
  // entry 63 has number 64 and elevation 73. Entries 1 and 2 get the numbers 80 and 110 to test
  // both sides of the Galileo limit.
  for (int i = 0; i < 70; ++i) sats.push_back({static_cast<uint8_t>(i == 1 ? 80 : i == 2 ? 110 : 1 + i), 
                                              static_cast<uint16_t>(300 + i), static_cast<uint8_t>(10 + i)});
  const std::string body = M925Body(70, 0x05, 0x00, sats);  // bands 1 and 3
  const std::string frame = NovatelFrame(925, 2345, 123456789, body);
  VandraBridge_M925(frame);

  M925Message m{};
  FirmwareReadM925MessageParameter(&m);
  EXPECT_EQ(m.GpsWeek, 2345);
  EXPECT_EQ(m.GpsMs, 123456789u);
  EXPECT_EQ(m.Header.UsedSatNum, 64);
  // The comparison starts at byte 2 because the count before it differs on purpose: 70 in the log,
  // 64 in the record.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&m.Header) + 2, body.data() + 2, 62), 0) << "header copied";
  EXPECT_EQ(m.Sat[0].Prn, 1);
  EXPECT_EQ(m.Sat[0].Azimuth, 300);
  EXPECT_EQ(m.Sat[0].Elevation, 10);
  // These are the byte groups the frame builder writes for bands 1 and 3. Band 2 is missing from
  // the mask 0x05, so its group must be zero and band 3 must not slide into its place.
  const uint8_t band1[4] = {1, 2, 1, 4}, band3[4] = {21, 22, 23, 24}, none[4] = {};
  EXPECT_EQ(std::memcmp(m.Sat[0].Sig1, band1, 4), 0);
  EXPECT_EQ(std::memcmp(m.Sat[0].Sig2, none, 4), 0);
  EXPECT_EQ(std::memcmp(m.Sat[0].Sig3, band3, 4), 0);
  EXPECT_EQ(m.Sat[0].AltBoc, 0) << "GPS has no AltBoc copy";
  EXPECT_EQ(m.Sat[1].Prn, 80);
  EXPECT_EQ(m.Sat[1].AltBoc, 80) << "Galileo copies byte 7";
  EXPECT_EQ(m.Sat[2].AltBoc, 0) << "110 is past the Galileo range";
  EXPECT_EQ(m.Sat[63].Prn, 64);
  EXPECT_EQ(m.Sat[63].Elevation, 73);
  for (int i : {0, 63}) EXPECT_EQ(m.Sat[i].CodeType, 2);
  // Only the satellites that were stored are counted, 64 and not the 70 of the log.
  EXPECT_EQ(L1Total, 64);
  EXPECT_EQ(L1Less35, 64);  // the builder's band-1 strength is 2 dB-Hz

  // A shorter second log with band 2 alone. The block must forget the other 63 satellites, and the
  // first-band counter must start again from zero instead of adding up.
  VandraBridge_M925(NovatelFrame(925, 2345, 1, M925Body(1, 0x02, 0x40, {{71, 1, 2}})));
  FirmwareReadM925MessageParameter(&m);
  EXPECT_EQ(m.Sat[0].CodeType, 0);
  EXPECT_EQ(m.Sat[1].Prn, 0) << "the block is rewritten whole";
  EXPECT_EQ(m.Sat[0].AltBoc, 0) << "no band-1 group, nothing to copy";
  EXPECT_EQ(L1Total, 0);
}

TEST_F(LiveStatus, AFrameThatIsNotA925LogOrIsCutWritesNothing) {
  // A good log goes first, so that "writes nothing" can be told from a block that was empty all
  // along.
  VandraBridge_M925(NovatelFrame(925, 1, 1, M925Body(2, 0x01, 0, {{7, 1, 1}, {8, 1, 1}})));
  M925Message before{};
  FirmwareReadM925MessageParameter(&before);
  ASSERT_EQ(before.Header.UsedSatNum, 2);

  // The header promises three satellites and the body holds two, so the count has to be checked
  // against the frame's length before the entries are read.
  std::string cut = NovatelFrame(925, 1, 1, M925Body(3, 0x01, 0, {{7, 1, 1}, {8, 1, 1}}));  // one entry short
  std::string notBinary = cut;
  notBinary[0] = '$';
  std::string truncated = NovatelFrame(925, 1, 1, M925Body(1, 0x01, 0, {{9, 1, 1}}));
  // Forty bytes leave only 12 behind the 28-byte frame header, less than the log's own header
  // needs.
  truncated.resize(40);
  // Each bad frame is a warning; no frame at all (no 925 log yet, as at
  // every start) is nothing wrong and says nothing.
  for (const std::string& frame : {std::string(), cut, notBinary, truncated, std::string("\xAA\x44\x12", 3)}) {
    // A new capture for each frame keeps the count of warnings from including those of the frame
    // before.
    LogCapture log;
    VandraBridge_M925(frame);
    M925Message after{};
    FirmwareReadM925MessageParameter(&after);
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0) << frame.size();
    EXPECT_EQ(CountLines(log, "[Warning] VandraBridge_M925 Tesrik Binary message invalid!"), frame.empty() ? 0 : 1)
        << frame.size();
  }
}

TEST_F(LiveStatus, ObservationSlotsHoldChannelZeroOfTheDecodedRangeLog) {
  STATION_REQUIRE_TESTDATA(capture, "rtklib/oemv_200911218.gps");
  FeedRangecmp(ReadFileBytes(capture));
  const auto& map = gnss.RANGECMP.Satellites;
  std::vector<M925Entry> sats;
  std::vector<int> valid;
  for (const auto& entry : map) {
    // Takes the first three satellites whose channel 0 is valid, in the map's order, since only
    // that channel reaches the observation slots.
    if (!entry.second.Channels[0].Valid || valid.size() == 3) continue;
    valid.push_back(entry.first);
    sats.push_back({static_cast<uint8_t>(entry.first), 0, 0});
  }
  ASSERT_EQ(valid.size(), 3u) << "the capture holds RANGECMP";
  // The list is now first, 250, second, third. The three satellites with data must therefore land
  // in slots 0, 2 and 3, with slot 1 left at zero.
  sats.insert(sats.begin() + 1, M925Entry{250, 0, 0});  // not in the log
  // Looking up 250 with the map's index operator would insert an empty satellite; the size taken
  // here shows at the end whether that happened.
  const std::size_t mapSize = map.size();
  // The order counts: the observation slots follow the satellites of the block that this call
  // writes.
  VandraBridge_M925(NovatelFrame(925, 1, 1, M925Body(4, 0x01, 0, sats)));
  VandraBridge_ObsData();

  ObsDataParameter obs{};
  FirmwareReadObsDataParameter(&obs);
  const int slotOf[3] = {0, 2, 3};
  for (int k = 0; k < 3; ++k) {
    const auto& ch = map.at(valid[k]).Channels[0];
    EXPECT_DOUBLE_EQ(obs.Pseudorange[slotOf[k]], ch.Pseudorange) << valid[k];
    EXPECT_DOUBLE_EQ(obs.CarrierPhase[slotOf[k]], ch.CarrierPhase) << valid[k];
    EXPECT_NE(obs.Pseudorange[slotOf[k]], 0.0);
  }
  EXPECT_EQ(obs.Pseudorange[1], 0.0);
  EXPECT_EQ(obs.CarrierPhase[1], 0.0);
  for (int l = 4; l < 64; ++l) EXPECT_EQ(obs.Pseudorange[l], 0.0) << l;
  EXPECT_EQ(map.size(), mapSize) << "lookups add no satellite";
}

// --- storage and the USB hold -----------------------------------------------

class CountingChannel : public T820Pro_DataRecord {
 public:
  // Module is a virtual base, so the most derived class has to construct it itself; the arguments
  // T820Pro_DataRecord passes on to it are not used for this object.
  CountingChannel(int index, Vandra_Module::GNSS_Module* gnss, RecordDevice device)
      : Module("DataRecord", index), T820Pro_DataRecord(index, gnss) {
    recordDevice = device;
  }
  // Counts the requests to start or stop instead of carrying them out, so no recording file is
  // involved.
  int Change() override {
    ++changes;
    return 0;
  }
  int changes = 0;
};

// The channels have the indices 1, 2 and 4 on purpose: the third in the list is not number 3,
// which shows whether a flag is looked up by index or by position.
class StorageHold : public LiveStatus {
 protected:
  void SetUp() override {
    LiveStatus::SetUp();
    if (HasFatalFailure()) return;
    Vandra::Sysroot() = root.path();
    // Parents stand before their children because mkdir makes one level at a time.
    for (const char* d : {"/proc", "/proc/scsi", "/proc/scsi/usb-storage", "/mnt", "/mnt/mmc", "/mnt/mmc/mmcblk0",
                          "/mnt/usb", "/mnt/usb/sda"})
      ASSERT_EQ(mkdir((root.path() + d).c_str(), 0700), 0) << d;
    // These flags live as long as the process. With all of them false, the first refresh with a
    // disk present sees a change on every channel.
    for (bool& f : dataRecords_enablecontrol) f = false;
    saved = glo_dataRecords;
    glo_dataRecords = {&internal, &usbA, &usbB};
  }
  void TearDown() override {
    // The global list is put back before the channels, which are members of this fixture, are
    // destroyed.
    glo_dataRecords = saved;
    Vandra::Sysroot().clear();
    LiveStatus::TearDown();
  }
  // The disk counts as present while an entry exists in this folder. Its mount folder stays in
  // either case, so a test can tell which of the two is being looked at.
  void Plug(bool in) {
    const std::string host = root.path() + "/proc/scsi/usb-storage/0";
    if (in)
      std::ofstream(host) << "Host scsi0\n";
    else
      std::remove(host.c_str());
  }
  std::vector<int> Changes() { return {internal.changes, usbA.changes, usbB.changes}; }

  TempDir root{"storage-hold"};
  CountingChannel internal{1, &gnss, T820Pro_DataRecord::Internal};
  CountingChannel usbA{2, &gnss, T820Pro_DataRecord::USBDisk};
  CountingChannel usbB{4, &gnss, T820Pro_DataRecord::USBDisk};
  std::vector<T820Pro_DataRecord*> saved;
};

TEST_F(StorageHold, SpaceOfCardAndUsbDiskFollowsThePresentDisk) {
  Plug(true);
  Vandra_Bridge_Record_Refresh();
  const float card = FirmwareReadCorsIntAllSpace();
  EXPECT_GT(card, 0.0f);
  EXPECT_GT(FirmwareReadCorsIntFreeSpace(), 0.0f);
  EXPECT_EQ(FirmwareReadCorsExtAllSpace(), card) << "both folders lie on the test's file system";
  EXPECT_GT(FirmwareReadCorsExtFreeSpace(), 0.0f);

  // The folder /mnt/usb/sda is still there and would still report space; the zeros below must come
  // from the missing disk entry.
  Plug(false);
  Vandra_Bridge_Record_Refresh();
  EXPECT_EQ(FirmwareReadCorsExtAllSpace(), 0.0f);
  EXPECT_EQ(FirmwareReadCorsExtFreeSpace(), 0.0f);
  EXPECT_EQ(FirmwareReadCorsIntAllSpace(), card);
}

TEST_F(StorageHold, UnpluggingStopsOnlyUsbChannelsOnceAndPluggingRestartsThem) {
  Plug(true);
  Vandra_Bridge_Record_Refresh2();
  EXPECT_EQ(Changes(), (std::vector<int>{1, 1, 1})) << "first tick flips every flag";
  // A second tick in the same state must not call Change() again, since every call would disturb a
  // running recording.
  Vandra_Bridge_Record_Refresh2();
  EXPECT_EQ(Changes(), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(RecordStatus, 1);

  Plug(false);
  Vandra_Bridge_Record_Refresh2();
  // Two ticks after unplugging, yet each USB channel goes from 1 to 2 only: the change of state
  // counts, not the state.
  Vandra_Bridge_Record_Refresh2();
  EXPECT_EQ(Changes(), (std::vector<int>{1, 2, 2}));
  EXPECT_TRUE(internal.enableControl.Get());
  EXPECT_FALSE(usbA.enableControl.Get());
  EXPECT_FALSE(usbB.enableControl.Get());
  EXPECT_TRUE(dataRecords_enablecontrol[0]);
  // The channel with index 4 uses flag 3, one below its index.
  EXPECT_FALSE(dataRecords_enablecontrol[3]) << "a channel's flag is found by its own index";

  Plug(true);
  Vandra_Bridge_Record_Refresh2();
  EXPECT_EQ(Changes(), (std::vector<int>{1, 3, 3}));
  EXPECT_TRUE(usbB.enableControl.Get());
  // After five refreshes there is still a single flag in the list, so the hold is not added anew
  // on each tick.
  EXPECT_EQ(internal.enableControl.flags.size(), 1u) << "the hold flag is registered once";
}

TEST_F(StorageHold, RecordingFlagClearsWhenEveryChannelStopped) {
  bool on = true;
  // The channels get a second flag beside the bridge's own. A channel runs only while all its
  // flags are true, so this one stops all three at once. It is held by address, and the next
  // refresh sees a new value without being told.
  for (CountingChannel* c : {&internal, &usbA, &usbB}) c->enableControl.AddControler(&on);
  Plug(true);
  Vandra_Bridge_Record_Refresh2();
  EXPECT_EQ(RecordStatus, 1);
  on = false;
  Vandra_Bridge_Record_Refresh2();
  EXPECT_EQ(RecordStatus, 0);
  on = true;
  // With the disk gone both USB channels are held back, and one running channel is enough to keep
  // the recording flag at 1.
  Plug(false);
  Vandra_Bridge_Record_Refresh2();
  EXPECT_EQ(RecordStatus, 1) << "the card channel still records";
}

// --- station and antenna ----------------------------------------------------

TEST_F(LiveStatus, BaseStartFromEachHemisphereSendsTheFixPosition) {
  // The record holds degrees and minutes, the command decimal degrees: 12130.5 is 121 + 30.5 / 60
  // = 121.50833333 and 3112.0 is 31 + 12 / 60 = 31.2. W and S make the value negative; an unknown
  // letter or a zero byte counts as E or N.
  struct Case {
    double lon;
    char londir;
    double lat;
    char latdir;
    const char* command;
  } cases[] = {
      {12130.5, 'W', 3112.0, 'N', "fix position 31.20000000 -121.50833333 10.0000"},
      {12130.5, 'E', 3112.0, 'S', "fix position -31.20000000 121.50833333 10.0000"},
      {7015.0, 'W', 3330.0, 'S', "fix position -33.50000000 -70.25000000 10.0000"},
      {7015.0, 'X', 3330.0, 0, "fix position 33.50000000 70.25000000 10.0000"},
  };
  // With the antenna height at zero the last number of the command is the record's elevation
  // itself, 10.0.
  gnss.antenna.Real_Height = 0;
  for (const Case& c : cases) {
    StationCoordinates pos{};
    pos.Longitude = c.lon;
    pos.LonDirection = static_cast<uint8_t>(c.londir);
    pos.Latitude = c.lat;
    pos.LatDirection = static_cast<uint8_t>(c.latdir);
    pos.Elevation = 10.0;
    FirmwareSetCorsStationPosition(&pos);
    // Throws away what is still queued, so a command found below belongs to this case.
    TakeLines();
    VandraBridge_SetStation();
    const std::vector<std::string> lines = TakeLines();
    // The command only has to be among the lines, as going to base mode may queue others beside
    // it.
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.command), lines.end()) << c.command;
    EXPECT_EQ(gnss.station.mode, Vandra_Module::GNSS_Module::Station_Config::Base);
  }
}

// The record's station id reaches the board once per change, and only a
// safe one; an id still waiting for the board gives way to the next.
TEST_F(LiveStatus, StationIdReachesTheBoardOncePerChangeAndOnlyWhenSafe) {
  VandraBridge_PollSeams::Reset();
  const struct {
    const char* id;
    std::vector<std::string> sent;
  } passes[] = {
      {"", {}},
      {"BASE_1-a", {"DGPSTXID RTCMV3 BASE_1-a"}},
      {"BASE_1-a", {}},
      {"B2", {"DGPSTXID RTCMV3 B2"}},
      {"B2\r\nreset", {}},
      {"B2 x", {}},
      {"B2;", {}},
      {"B2", {"DGPSTXID RTCMV3 B2"}},
      {"ABCDEFGHIJKLMNOP", {"DGPSTXID RTCMV3 ABCDEFGHIJKLMNOP"}},  // the whole field, no zero byte
      {"ABCDEFGHIJKLMNOPQ", {}},                                    // cut to the field: the same id
  };
  // The passes build on each other, so their order matters. A refused id also counts as a change:
  // after "B2;" the plain B2 is sent again although it was the last one the board received.
  for (const auto& p : passes) {
    SetStationId(p.id);
    VandraBridge_StationIDToBoard();
    EXPECT_EQ(TakeLines(), p.sent) << "id \"" << p.id << "\"";
  }
  // The queue is not emptied between the two ids, so FIRST is still waiting when SECOND comes and
  // must be replaced by it.
  for (const char* id : {"FIRST", "SECOND"}) {
    SetStationId(id);
    VandraBridge_StationIDToBoard();
  }
  EXPECT_EQ(TakeLines(), std::vector<std::string>{"DGPSTXID RTCMV3 SECOND"});
}

TEST_F(LiveStatus, StationMirrorWritesPositionAndRequests) {
  StationCoordinates pos{};
  // An arbitrary mark in a field that the mirror does not own; it must still be there afterwards.
  pos.Available = 7;
  FirmwareSetCorsStationPosition(&pos);
  // Given in signed degrees, stored as unsigned degrees and minutes with a letter: -33.5 becomes
  // 3330.0 S and -70.25 becomes 7015.0 W.
  ASSERT_TRUE(gnss.station.SetStation(-33.5, -70.25, 12.5));
  VandraBridge_SetToShareMemory_SetStation();
  FirmwareReadCorsStationCoordinates(&pos);
  EXPECT_NEAR(pos.Latitude, 3330.0, 1e-9);
  EXPECT_EQ(pos.LatDirection, 'S');
  EXPECT_NEAR(pos.Longitude, 7015.0, 1e-9);
  EXPECT_EQ(pos.LonDirection, 'W');
  EXPECT_DOUBLE_EQ(pos.Elevation, 12.5);
  EXPECT_EQ(pos.Available, 7);
  // A base is mirrored as state 2 and mode 1, a rover further down as state 4 and mode 3.
  EXPECT_EQ(FirmwareReadCorsStationState(), 2);
  EXPECT_EQ(FirmwareReadCorsStationMode(), 1);
  EXPECT_EQ(FirmwareReadCorsConfigIsSave(), 1);

  // Cleared so that the 1 read after the change to rover is a new request and not the one from the
  // base.
  FirmwareSetCorsConfigSave(0);
  gnss.station.SetRover();
  VandraBridge_SetToShareMemory_SetStation();
  EXPECT_EQ(FirmwareReadCorsStationState(), 4);
  EXPECT_EQ(FirmwareReadCorsStationMode(), 3);
  EXPECT_EQ(FirmwareReadCorsConfigIsSave(), 1);
  FirmwareReadCorsStationCoordinates(&pos);
  EXPECT_EQ(pos.LatDirection, 'S') << "a rover leaves the configured position";
}

TEST_F(LiveStatus, AntennaBlockSetsModelAndTheHeightOfItsMeasurementType) {
  ASSERT_GT(gnss.antenna.AntennaTypeList.size(), 2u);
  struct Case {
    int type;
    // A pointer to member names the height that this measurement type sets, so one loop can check
    // a different field in each case.
    double Vandra_Module::GNSS_Antenna::*height;  // null: none set
  } cases[] = {
      {0, &Vandra_Module::GNSS_Antenna::Real_Height},
      {1, &Vandra_Module::GNSS_Antenna::Tilt_Height},
      {4, &Vandra_Module::GNSS_Antenna::Above_Ground_Height},
      {3, nullptr},
  };
  // The heights 1.5, 1.75, 2.0 and 2.25 are exact in single precision, so they can be compared as
  // doubles without rounding. A new one each time shows that the value came from this block.
  float high = 1.5f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string name = gnss.antenna.AntennaTypeList[2 + c.type].Name;
    AntennaConfig block{};
    std::strncpy(block.CurAntType, name.c_str(), sizeof block.CurAntType - 1);
    block.MeasurementType = static_cast<uint8_t>(c.type);
    block.High = high;
    // Kept for type 3, which sets no height: the model still changes, but all three heights must
    // stay as they were.
    const double real = gnss.antenna.Real_Height, tilt = gnss.antenna.Tilt_Height,
                 above = gnss.antenna.Above_Ground_Height;
    VandraBridge_AntennaConfigChange(block);
    EXPECT_EQ(gnss.antenna.CurrentAntennaType.Name, name);
    if (c.height != nullptr) {
      EXPECT_DOUBLE_EQ(gnss.antenna.*c.height, high);
    } else {
      EXPECT_EQ(gnss.antenna.Real_Height, real);
      EXPECT_EQ(gnss.antenna.Tilt_Height, tilt);
      EXPECT_EQ(gnss.antenna.Above_Ground_Height, above);
    }
    high += 0.25f;
  }

  AntennaConfig unknown{};
  std::strcpy(unknown.CurAntType, "NOT A MODEL");
  unknown.MeasurementType = 0;
  // The record keeps heights in single precision: the height read back
  // is the one set (1.6), not the float's expansion, in the module and in
  // every text made of it.
  unknown.High = 1.6f;
  const std::string current = gnss.antenna.CurrentAntennaType.Name;
  // An unknown model does not void the whole block: the current model stays, while the height is
  // still taken over.
  VandraBridge_AntennaConfigChange(unknown);
  EXPECT_EQ(gnss.antenna.CurrentAntennaType.Name, current);
  EXPECT_EQ(gnss.antenna.Real_Height, 1.6);
  EXPECT_EQ(Vandra::JSON(gnss.antenna.Real_Height).dumpMinify(), "1.6");
}

TEST_F(LiveStatus, AntennaAndMaskMirrorsAndTheMeasurementTypeReader) {
  const std::string name = gnss.antenna.AntennaTypeList[3].Name;
  ASSERT_TRUE(gnss.antenna.SetAntennaType(gnss.antenna.AntennaTypeList[3]));
  AntennaConfig block{};
  // The name field is filled to its last byte without a terminator, so the string read back below
  // ends properly only if the mirror writes the whole field.
  std::memset(block.CurAntType, 'x', sizeof block.CurAntType);
  std::strcpy(block.RinexName, "RNX");
  FirmwareSetCorsAntennaConfig(&block);
  EXPECT_EQ(VandraBridge_SetToShareMemory_Antenna(1, 1.234), 0);
  FirmwareReadCorsAntennaConfig(&block);
  // The record has room for 20 characters of the name; a longer model name is cut there.
  EXPECT_EQ(std::string(block.CurAntType), name.substr(0, 20));
  EXPECT_EQ(block.MeasurementType, 1);
  EXPECT_FLOAT_EQ(block.High, 1.234f);
  EXPECT_STREQ(block.RinexName, "RNX");
  EXPECT_EQ(VandraBridge_Antenna_Get_MeasurementType(), 1);
  // The value 9 is not one of the types tried above; the reader hands it back unchanged.
  block.MeasurementType = 9;
  FirmwareSetCorsAntennaConfig(&block);
  EXPECT_EQ(VandraBridge_Antenna_Get_MeasurementType(), 9);

  gnss.satelliteSystem.MaskAngle = 15;
  VandraBridge_SetToShareMemoryChange_MaskAngel();
  EXPECT_EQ(FirmwareReadCorsMaskAngle(), 15);
}

// --- COM1 -------------------------------------------------------------------

using Com1 = LiveStatus;

TEST_F(Com1, WorkedExampleGivesItsSixCommandsInOrder) {
  // Only three intervals are set, and a slot left at zero sends no log. Slots 0 and 5 of the RTCM
  // 3.2 list stand for 1007 and 1074, and NMEA slot 0 for GGA. The unlogall has to come before the
  // logs, or it would remove them again.
  tag_SerialPortConfig c{};
  c.InterfaceMode = 0;
  c.Baudrate = 115200;
  c.DataStreamTypeGroup = 6;
  c.DiffType = 3;
  c.RTCM32DiffInterval[0] = 10;
  c.RTCM32DiffInterval[5] = 1;
  c.NemaInterval[0] = 1;
  JudgeWetherCom1ConfigChange_new(&c);
  EXPECT_EQ(TakeLines(), (std::vector<std::string>{
                             "interfacemode com1 compass compass on", "COM COM1 115200", "unlogall COM1",
                             "log com1 RTCM1007B ontime 10.00", "log com1 RTCM1074B ontime 1.00",
                             "log com1 GPGGA ontime 1.00"}));
  // The block is not compared with the one applied before, so an unchanged block sends its six
  // commands once more.
  JudgeWetherCom1ConfigChange_new(&c);
  EXPECT_EQ(TakeLines().size(), 6u) << "the same block applies again whole";
}

TEST_F(Com1, ModesGroupsAndUnusedSlots) {
  // A block with intervals for raw data, RTCM 2.3 and NMEA at once. The cases below copy it and
  // vary mode and group, so lines that fail to appear were left out by the choice and not for want
  // of an interval.
  tag_SerialPortConfig full{};
  full.Baudrate = 9600;
  full.DataStreamTypeGroup = 7;
  full.DiffType = 1;
  for (float& v : full.RTCM23DiffInterval) v = 5;
  full.NemaInterval[6] = full.NemaInterval[7] = full.NemaInterval[8] = 1;
  full.RawDataInterval[0] = 60;

  tag_SerialPortConfig c = full;
  c.InterfaceMode = 1;
  // Mode 1 sends a fixed sequence after the baud rate and ignores all the intervals of the block.
  // The mode itself is the return value.
  EXPECT_EQ(JudgeWetherCom1ConfigChange_new(&c), 1);
  EXPECT_EQ(TakeLines(), (std::vector<std::string>{"COM COM1 9600", "interfacemode com1 compass compass on",
                                                   "set metefreq 1", "unlogall com1", "log com1 rtcm999b ontime 1",
                                                   "interfacemode com1 ZZ11A ZZ11A"}));
  // In mode 2 the baud rate is all that is sent; not even the running logs are stopped.
  c.InterfaceMode = 2;
  EXPECT_EQ(JudgeWetherCom1ConfigChange_new(&c), 2);
  EXPECT_EQ(TakeLines(), (std::vector<std::string>{"COM COM1 9600"}));

  const std::vector<std::string> bare = {"COM COM1 9600", "unlogall COM1"};
  // Both groups lie outside the valid range, one on each side. The old logs are still stopped, but
  // no new ones are started.
  for (int group : {0, 8}) {
    c.InterfaceMode = 0;
    c.DataStreamTypeGroup = group;
    JudgeWetherCom1ConfigChange_new(&c);
    std::vector<std::string> expect = {"interfacemode com1 compass compass on"};
    expect.insert(expect.end(), bare.begin(), bare.end());
    EXPECT_EQ(TakeLines(), expect) << group;
  }
  c.InterfaceMode = 7;
  JudgeWetherCom1ConfigChange_new(&c);
  EXPECT_EQ(TakeLines(), bare) << "any other mode: no compass line";

  // Raw: the four ephemerides share slot 0; RTCM 2.3 skips 8, 10 and 11;
  // NMEA slots 6 to 8 send nothing.
  c = full;
  // Mode 7 leaves out the compass line, which keeps the expected list down to the two bare
  // commands and the logs.
  c.InterfaceMode = 7;
  JudgeWetherCom1ConfigChange_new(&c);
  std::vector<std::string> expect = bare;
  for (const char* log : {"RAWEPHEMB", "BD2RAWEPHEMB", "GLORAWEPHEMB", "GALEPHEMERISB"})
    expect.push_back(std::string("log com1 ") + log + " ontime 60.00");
  for (const char* log : {"RTCM1B", "RTCM3B", "RTCM31B", "RTCM59BDSPRCB", "RTCM1819B", "RTCM42BDSB", "RTCM42GPSB",
                          "RTCM59SM9B", "RTCM9B"})
    expect.push_back(std::string("log com1 ") + log + " ontime 5.00");
  EXPECT_EQ(TakeLines(), expect);

  // The difference types just below and just above the known 1 to 4 select no list, although the
  // RTCM 2.3 intervals are set.
  for (int diff : {0, 5}) {
    c = full;
    c.DataStreamTypeGroup = 2;
    c.DiffType = static_cast<uint8_t>(diff);
    c.InterfaceMode = 7;
    JudgeWetherCom1ConfigChange_new(&c);
    EXPECT_EQ(TakeLines(), bare) << diff;
  }
  c = tag_SerialPortConfig{};
  c.InterfaceMode = 7;
  c.DataStreamTypeGroup = 2;
  c.DiffType = 2;
  // All slots are filled, yet only nine logs follow the baud rate and the unlogall: 2 + 9 = 11
  // lines.
  for (float& v : c.RTCM30DiffInterval) v = 1;
  JudgeWetherCom1ConfigChange_new(&c);
  EXPECT_EQ(TakeLines().size(), 2u + 9) << "RTCM 3.0 slots 9 to 11 unused";
  // The RTCM 3.0 intervals are still in the block, but type 4 reads the CMR list only, so a single
  // log is sent. The zero baud rate goes out just as it stands.
  c.DiffType = 4;
  c.CMRDiffInterval[0] = 2;
  JudgeWetherCom1ConfigChange_new(&c);
  EXPECT_EQ(TakeLines(), (std::vector<std::string>{"COM COM1 0", "unlogall COM1", "log com1 CMROBSB ontime 2.00"}));
}

TEST_F(Com1, IntervalsArePrintedWithTwoDecimalsAndANullBlockSendsNothing) {
  tag_SerialPortConfig c{};
  c.InterfaceMode = 7;
  c.Baudrate = 115200;
  c.DataStreamTypeGroup = 4;
  // Zero alone means "off". A negative interval is sent as -1.00, and 0.001 is sent too, although
  // two decimals print it as 0.00.
  c.NemaInterval[1] = -1;
  c.NemaInterval[5] = 0.001f;
  JudgeWetherCom1ConfigChange_new(&c);
  EXPECT_EQ(TakeLines(), (std::vector<std::string>{"COM COM1 115200", "unlogall COM1", "log com1 GPGSA ontime -1.00",
                                                   "log com1 GPZDA ontime 0.00"}));
  EXPECT_EQ(JudgeWetherCom1ConfigChange_new(nullptr), 0);
  EXPECT_TRUE(TakeLines().empty());
}

}  // namespace
