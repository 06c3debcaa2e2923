// The dump tool: its field catalogue against the record layouts, the lines
// it prints, and the program reading a live segment from another process.

#include "sharememory.h"
#include "shm.h"
#include "shmdump_catalogue.h"

#include <gtest/gtest.h>

#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Marks the bytes each leaf field covers; a byte covered twice or never
// means a field was left out, listed twice or given the wrong width.
void Cover(const ShmBlockTable& table, std::size_t base, std::vector<int>& hits) {
  // Goes down through nested blocks, adding each one's start to the base, so that in the end only
  // leaf fields count bytes. RecUsr[1], for instance, starts at 508 + 464 = 972.
  for (std::size_t f = 0; f < table.FieldCount; ++f) {
    const ShmField& field = table.Fields[f];
    for (std::size_t i = 0; i < field.Count; ++i) {
      const std::size_t at = base + field.Offset + i * field.Width;
      if (field.Kind == ShmFieldKind::Block) {
        // The step from one element to the next is the field's width, so it must equal the size of
        // the nested table; otherwise later elements would be counted at the wrong place.
        ASSERT_EQ(field.Block->Size, field.Width) << field.Name;
        Cover(*field.Block, at, hits);
      } else {
        // at() throws when a field reaches past the record, which fails the test instead of
        // writing outside the vector.
        for (std::size_t b = 0; b < field.Width; ++b) ++hits.at(at + b);
      }
    }
  }
}

template <class Record>
std::string Dump(const ShmBlockTable& table, const Record& record, const std::vector<std::string>& prefixes) {
  std::string out;
  // The record is passed as raw bytes, so the table must be the one that describes this record
  // type; nothing here checks that they match.
  ShmDumpRecord(table, reinterpret_cast<const unsigned char*>(&record), prefixes, out);
  return out;
}

// The status is the exit code, or -1 when the command could not be started or was ended by a
// signal.
struct ToolRun {
  int status;
  std::string out;
};

// The tool lies in the build tree beside this test: <build>/tests/sharedstate
// here, <build>/tools/shmdump there.
std::string ShmdumpPath() {
  char self[4096];
  // readlink adds no zero byte, so the path is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "shmdump";
  std::string path(self, static_cast<std::size_t>(n));
  // Cuts the program's own name, leaving its folder, from which the relative path to the tool
  // starts.
  path.erase(path.rfind('/'));
  return path + "/../../tools/shmdump/shmdump";
}

ToolRun RunShmdump(const std::string& args) {
  // The line goes through the shell, so arguments can use quotes to keep blanks. Error output is
  // joined to the normal output, which lets the tests search both in one string.
  std::string command = ShmdumpPath() + " " + args + " 2>&1";
  ToolRun run{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

TEST(ShmDump, CatalogueCoversEveryByteOfEachRecordExactlyOnce) {
  for (const ShmBlockTable* table : {&ShmConfigRecord(), &ShmMonitorRecord(), &ShmNmeaRecord()}) {
    SCOPED_TRACE(table->Name);
    // One counter per byte of the record: 0 afterwards means a gap, 2 an overlap.
    std::vector<int> hits(table->Size, 0);
    Cover(*table, 0, hits);
    for (std::size_t b = 0; b < hits.size(); ++b) ASSERT_EQ(hits[b], 1) << "byte " << b;
  }
  EXPECT_EQ(ShmConfigRecord().Size, 13168u);
  EXPECT_EQ(ShmMonitorRecord().Size, 13448u);
  EXPECT_EQ(ShmNmeaRecord().Size, 4568u);
}

TEST(ShmDump, PrintsTextsNumbersAndBlocksAndHidesPasswords) {
  static CorsConfigPara config;
  std::memset(&config, 0, sizeof config);
  // Fills all 15 bytes of the field, so the dump has to stop at the width and say that no zero
  // byte was found.
  std::memcpy(config.SerialNum, "ABCDEFGHIJKLMNO", 15);  // a writer that left no zero byte
  config.Reserved_51[0] = 0x5a;
  ShmSetText(config.MQTTHost, "broker \"one\"\n");
  config.MQTTPort = 1883;
  ShmSetText(config.MQTTPassword, "secret");
  ShmSetText(config.RecUsr[1].rinexInfo.AgencyName, "Agency");
  config.RecUsr[1].sampleIntl.rtcm[0] = 0.5f;
  config.PDXP[3].xyzInterval = 0.125;
  config.SateFreqTrack = -1;
  // Lines come out in the order of the catalogue, not of the prefixes: SateFreqTrack is asked for
  // after RecUsr but printed before it. A prefix may end inside a name, as "MQTT" does, and a
  // block that is all zero shrinks to one line.
  EXPECT_EQ(Dump(ShmConfigRecord(), config,
                 {"SerialNum", "Reserved_51", "MQTT", "RecUsr[0]", "RecUsr[1].rinexInfo", "RecUsr[1].sampleIntl.rtcm",
                  "PDXP[3].xyz", "SateFreqTrack", "LocalNet6.DeviceName"}),
            "SerialNum = \"ABCDEFGHIJKLMNO\" (no zero byte)\n"
            "Reserved_51 = reserved bytes 5a\n"
            "LocalNet6.DeviceName = \"\"\n"
            "SateFreqTrack = -1\n"
            "RecUsr[0] = (zero)\n"
            "RecUsr[1].sampleIntl.rtcm = 0.5 0 0 0\n"
            "RecUsr[1].rinexInfo.compress = 0\n"
            "RecUsr[1].rinexInfo.ObserverName = \"\"\n"
            "RecUsr[1].rinexInfo.AgencyName = \"Agency\"\n"
            "MQTTEnable = 0\n"
            "MQTTHost = \"broker \\\"one\\\"\\x0a\"\n"
            "MQTTPort = 1883\n"
            "MQTTClientID = \"\"\n"
            "MQTTUsername = \"\"\n"
            "MQTTPassword = (hidden, 6 characters)\n"
            "PDXP[3].xyzInterval = 0.125\n");
}

TEST(ShmDump, PrintsSourceTableLinesAndSatelliteNumbers) {
  static CorsMonitorPara monitor;
  std::memset(&monitor, 0, sizeof monitor);
  ShmSetText(monitor.SourceTable[0], "RTCM32");
  ShmSetText(monitor.SourceTable[5], "CMR");
  ShmSetText(monitor.FTPTestPassword, "pw");
  EXPECT_EQ(Dump(ShmMonitorRecord(), monitor, {"SourceTable", "FTPTestPassword"}),
            "SourceTable[0] = \"RTCM32\"\n"
            "SourceTable[5] = \"CMR\"\n"
            "FTPTestPassword = (hidden, 2 characters)\n");

  static NmeaInfo nmea;
  std::memset(&nmea, 0, sizeof nmea);
  // The E range starts at 71, so 75 is E5. The 62 used for Sat[2] lies just past the last R
  // number, 61, and belongs to no system.
  nmea.M925.Sat[0].Prn = 75;
  nmea.M925.Sat[0].Sig1[2] = 9;
  nmea.M925.Sat[0].AltBoc = 9;
  nmea.M925.Sat[2].Prn = 62;
  EXPECT_EQ(Dump(ShmNmeaRecord(), nmea, {"M925.Sat[0].Prn", "M925.Sat[0].AltBoc", "M925.Sat[1]", "M925.Sat[2].Prn"}),
            "M925.Sat[0].Prn = 75 (E5)\n"
            "M925.Sat[0].AltBoc = 9\n"
            "M925.Sat[1] = (zero)\n"
            "M925.Sat[2].Prn = 62 (not a satellite)\n");
}

TEST(ShmDump, SetsNamedFieldsAndRefusesWhatTheyCannotTake) {
  static CorsConfigPara config;
  // The filling is neither zero nor a value set below, so bytes that a write zeroes also show up
  // as changed.
  std::memset(&config, 0xEE, sizeof config);
  static CorsConfigPara before;
  const auto set = [](const std::string& assignment) {
    // Copies the record before each assignment, so changed() reports the effect of the latest one
    // only.
    std::memcpy(&before, &config, sizeof config);
    return ShmSetField(ShmConfigRecord(), reinterpret_cast<unsigned char*>(&config), assignment);
  };
  // Only the named field's bytes change.
  const auto changed = [] {
    // Lists the offsets whose value differs; a byte that is overwritten with the same value does
    // not appear.
    std::vector<std::size_t> at;
    const auto* a = reinterpret_cast<const unsigned char*>(&before);
    const auto* b = reinterpret_cast<const unsigned char*>(&config);
    for (std::size_t i = 0; i < sizeof config; ++i)
      if (a[i] != b[i]) at.push_back(i);
    return at;
  };

  ShmFieldWrite w = set("HttpPort=-1");
  ASSERT_TRUE(w.Ok) << w.Error;
  EXPECT_EQ(config.HttpPort, -1);
  EXPECT_EQ(w.Offset, 10364u);
  EXPECT_EQ(w.Length, 4u);
  // Writing -1 turns four bytes of 0xEE into 0xFF, so the changes must lie within 10364 to 10367.
  EXPECT_EQ(changed().front(), 10364u);
  EXPECT_LE(changed().back(), 10367u);

  ASSERT_TRUE(set("COM[0].DataStreamTypeGroup=65").Ok);
  EXPECT_EQ(config.COM[0].DataStreamTypeGroup, 65);
  ASSERT_TRUE(set("COM[1].Available=1").Ok);
  EXPECT_EQ(config.COM[1].Available, 1);
  // Available is a single byte at 10636 + 12 = 10648. A wider write would also have replaced the
  // 0xEE bytes after it.
  EXPECT_EQ(changed(), (std::vector<std::size_t>{10636 + 12}));
  ASSERT_TRUE(set("IPAddr=192 168 1 50").Ok);
  EXPECT_EQ((std::vector<int>{config.IPAddr[0], config.IPAddr[1], config.IPAddr[2], config.IPAddr[3]}),
            (std::vector<int>{192, 168, 1, 50}));
  ASSERT_TRUE(set("IPAddr[3]=7").Ok);
  EXPECT_EQ(config.IPAddr[3], 7);
  ASSERT_TRUE(set("StationID=BASE").Ok);
  // Builds the string from all 16 bytes, so the twelve after "BASE" are compared as well and not
  // cut off at the first zero.
  EXPECT_EQ(std::string(config.StationID, sizeof config.StationID), std::string("BASE") + std::string(12, '\0'))
      << "the rest of a text field is zeroed";
  ASSERT_TRUE(set("MQTTPassword=pw").Ok);
  ASSERT_TRUE(set("StationPosition.Latitude=3114.5").Ok);
  EXPECT_EQ(config.StationPosition.Latitude, 3114.5);

  const char* refused[] = {
      "HttpPort",                  // no value
      "HttpPort=80x",              // not a whole number
      "HttpPort=2147483648",       // beyond an i32
      "EventEnable=256",           // beyond a byte
      "EventEnable=-1",
      "IPAddr=1 2 3",              // too few elements
      "IPAddr[4]=1",               // outside the array
      "COM=1",                     // a block array needs an index
      "COM[0]=1",                  // a block is not a field
      "COM[2].Baudrate=9600",      // outside the block array
      "COM[0].Nothing=1",
      "Nothing=1",
      "HttpPort.x=1",              // a number has no members
      "Reserved_51=1",             // reserved bytes
      "StationID=0123456789abcdef",  // 16 bytes in a 16-byte field: no room for its zero
      "StationPosition.Latitude=1e999",
  };
  for (const char* assignment : refused) {
    const ShmFieldWrite r = set(assignment);
    EXPECT_FALSE(r.Ok) << assignment;
    EXPECT_FALSE(r.Error.empty()) << assignment;
    // Holds for lists too: "IPAddr=1 2 3" must be refused before its first element is stored.
    EXPECT_TRUE(changed().empty()) << assignment << " changed the record";
  }
}

TEST(ShmDump, ProgramReadsTheLiveSegmentAndRefusesMissingOrShortOnes) {
  // Runs before anything creates the monitor segment, so the tool must report it as absent and not
  // make one.
  ToolRun missing = RunShmdump("monitor");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("no monitor segment"), std::string::npos) << missing.out;

  // Takes the key with a segment far shorter than the 4568-byte record, which the tool must notice
  // before it reads.
  int small = shmget(NmeaInfoShareMemory_Key, 100, IPC_CREAT | 0660);
  ASSERT_NE(small, -1);
  ToolRun shortSegment = RunShmdump("nmea");
  EXPECT_EQ(shortSegment.status, 1);
  EXPECT_NE(shortSegment.out.find("holds 100 bytes"), std::string::npos) << shortSegment.out;

  ASSERT_EQ(FirmwareCreatConfigShareMemory(), 0);
  ShmSetText(shared_config->StationID, "BASE01");
  shared_config->HttpPort = 8080;
  ToolRun live = RunShmdump("config StationID HttpPort");
  EXPECT_EQ(live.status, 0);
  EXPECT_EQ(live.out, "StationID = \"BASE01\"\nHttpPort = 8080\n");

  // Mistakes on the command line end with 2, unlike the 1 given above for a segment that is absent
  // or too short.
  EXPECT_EQ(RunShmdump("--file").status, 2);
  EXPECT_EQ(RunShmdump("everything").status, 2);
}

// Writes go to the live segment under its semaphore, as the web side's do.
TEST(ShmDump, ProgramWritesNamedFieldsUnderTheSemaphore) {
  EXPECT_EQ(RunShmdump("--set monitor ConfigIsSave=1").status, 1) << "no segment yet";
  ASSERT_EQ(FirmwareCreatMonitorShareMemory(), 0);
  // A marker value that neither of the next two runs may change; the last one replaces it with 1.
  shared_monitor->Restart = 7;

  // Character fields are given as numbers, 69 being 'E'. The single quotes are for the shell and
  // keep the blank inside one argument.
  ToolRun run = RunShmdump("--set monitor ConfigIsSave=1 CurPosition.LonDirection=69 QBoardVersion='Q314 1.2'");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(shared_monitor->ConfigIsSave, 1);
  EXPECT_EQ(shared_monitor->CurPosition.LonDirection, 'E');
  EXPECT_STREQ(shared_monitor->QBoardVersion, "Q314 1.2");
  EXPECT_EQ(shared_monitor->Restart, 7) << "only the named fields are written";

  // One bad assignment: nothing is written.
  run = RunShmdump("--set monitor Restart=1 Shutdown=300");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("Shutdown"), std::string::npos) << run.out;
  EXPECT_EQ(shared_monitor->Restart, 7);

  // A web-side process holds the lock: the write waits for it.
  const int semid = semget(MonitorSemaphore_Key, 1, 0);
  ASSERT_NE(semid, -1);
  sembuf take{0, -1, 0};
  ASSERT_EQ(semop(semid, &take, 1), 0);
  // popen returns at once, so the tool runs beside this process while the semaphore is at 0.
  FILE* pending = popen((ShmdumpPath() + " --set monitor Restart=1").c_str(), "r");
  ASSERT_NE(pending, nullptr);
  // Time for the tool to start and reach the semaphore.
  usleep(200 * 1000);
  EXPECT_EQ(shared_monitor->Restart, 7) << "written while the lock was held";
  sembuf give{0, 1, 0};
  ASSERT_EQ(semop(semid, &give, 1), 0);
  // pclose waits for the tool to end, so its write is complete before Restart is read.
  EXPECT_EQ(pclose(pending), 0);
  EXPECT_EQ(shared_monitor->Restart, 1);
  EXPECT_EQ(semctl(semid, 0, GETVAL), 1) << "the lock is given back";
}
