// The older recorder's archive and push threads in the sandbox's system
// root: the base compression through a stand-in compact-RINEX converter,
// real tar and compress (ncompress); the JW archive; and the three push
// variants against a real FTP server on loopback, whose files must equal
// the local ones byte for byte.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FileTree.h"
#include "FtpTestServer.h"
#include "RecordTestSupport.h"
#include "TestSupport.h"
#include "record_push.h"

namespace {

using station_test::PutFile;
using station_test::ReadFileBytes;

// Polls every 10 ms and tests the condition before the deadline, so a condition that already holds
// succeeds even with no time left. A false return means the time ran out, and callers must assert
// on it. The steady clock keeps changes of the system time out of the measure.
bool WaitFor(const std::function<bool()>& done, double seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The thread handle is dropped, so no test can join it. Tests learn of its progress from the
// compression flag or from the server's command list, and the argument must stay alive until the
// thread has finished with it. The function returns void because ASSERT needs that.
void Start(void* (*body)(void*), void* arg) {
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, body, arg), 0);
}

// Output of a command run by the shell (test-side listing only).
std::string Output(const std::string& command) {
  // A command that cannot be started yields an empty string, which then fails the caller's
  // comparison.
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  // Appending by count keeps zero bytes, so binary output passes through unchanged.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Repeats one line until at least 300,000 bytes are reached, which compress shrinks strongly. The
// tag makes the files of a set differ from each other.
std::string Compressible(const std::string& tag) {
  std::string s;
  while (s.size() < 300000) s += tag + " 2024  2  3 14  5  0.0000000  0 12G01G02G03G05G07G08G09\r\n";
  return s;
}

// The same seed gives the same bytes in each run, and such bytes do not shrink under compress.
// That serves both the archive that saves nothing and the byte-for-byte upload checks.
std::string Noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// The compression and push code is steered by globals: two delays and the flag
// Record_FTPPush_Wait_Compress, where 0 means a compression is pending and 1 that pushes may go
// ahead. SetUp shortens the delays and raises the flag, so a test that needs a push to wait must
// lower it first.
class RecordPush : public record_test::RecorderFixture {
 protected:
  void SetUp() override {
    RecorderFixture::SetUp();
    if (HasFatalFailure()) return;
    RecordCompressDelayMs = 0;
    RecordPushPollMs = 10;
    Record_FTPPush_Wait_Compress = 1;
    ::mkdir(At("/usr").c_str(), 0755);
    ::mkdir(At("/usr/bin").c_str(), 0755);
    // The compact form of the stand-in: a marker line, then the file.
    PutFile(At(kRinexCompactConverter), "#!/bin/sh\nprintf 'compact %s\\n' \"$2\"\ncat \"$1\"\n");
    ::chmod(At(kRinexCompactConverter).c_str(), 0755);
    // Parents come before their children because mkdir makes one level at a time; a folder that
    // already exists is simply left.
    for (const char* d : {"/mnt", "/mnt/mmc", "/mnt/mmc/mmcblk0", "/mnt/mmc/mmcblk0/1-a",
                          "/mnt/mmc/mmcblk0/1-a/2024034", kFolder})
      ::mkdir(At(d).c_str(), 0755);
  }
  void TearDown() override {
    // The delays are process-wide, so they are put back for tests that run later in the same
    // program.
    RecordCompressDelayMs = 5000;
    RecordPushPollMs = 1000;
    RecorderFixture::TearDown();
  }

  // This is a path as the recorder sees it; At() turns it into the place inside the sandbox.
  static constexpr const char* kFolder = "/mnt/mmc/mmcblk0/1-a/2024034/RINEX2";

  // User n's file type, compress byte and FTP block.
  void SetUser(int n, int type, int compress, int port, const std::string& remote) {
    RecUsrConfig& u = User(n);
    u.FileType = static_cast<uint8_t>(type);
    u.RecDevice = 0;
    u.rinexInfo.compress = static_cast<uint8_t>(compress);
    RecUsrFtpConfig& f = u.RecPushConfig;
    // Clearing the block first also supplies the terminator for the remote path below, whose copy
    // stops one byte short of the field.
    std::memset(&f, 0, sizeof f);
    std::strcpy(f.FtpServerAddr, "127.0.0.1");
    f.FtpServerPort = port;
    std::strcpy(f.UsrName, "station");
    std::strcpy(f.PassWord, "secret");
    std::strncpy(f.RemotePath, remote.c_str(), sizeof f.RemotePath - 1);
  }

  // The RINEX set of station `id` (O plus its siblings), as board paths.
  std::string WriteSet(const std::string& id, bool noise) {
    // The observation path ends in O, and the siblings are made by swapping that last letter. The
    // returned path is what the compression thread is given as its starting point.
    const std::string obs = std::string(kFolder) + "/" + id + "0341405.24O";
    // The seed goes up with each noisy file, so no two files of the set are equal and compress
    // finds no repetition between them.
    unsigned seed = 1;
    for (char letter : std::string("OCGNMLJ")) {
      const std::string path = obs.substr(0, obs.size() - 1) + letter;
      PutFile(At(path), noise ? Noise(200000, seed++) : Compressible(std::string(1, letter)));
    }
    return obs;
  }

  double Size(const std::string& board) {
    struct stat st {};
    // A missing file gives -1 rather than 0, which lets the tests tell a removed file from an
    // empty one.
    return ::stat(At(board).c_str(), &st) == 0 ? static_cast<double>(st.st_size) : -1;
  }

  // The record of user n with files named in handle order: raw, nav 1-5,
  // observation, meteorological.
  void SetPaths(RecordConfigPara* rec, int n, int type, const std::vector<std::string>& names) {
    // Users count from 1 in the tests but from 0 in the record.
    rec->cUsrIndex = static_cast<uint8_t>(n - 1);
    rec->iFileType = type;
    for (size_t i = 0; i < names.size() && i < kRecordFiles; ++i) {
      // An empty name leaves its slot as it was and makes no file, so the caller has to hand in a
      // cleared record.
      if (names[i].empty()) continue;
      const std::string path = std::string(kFolder) + "/" + names[i];
      std::snprintf(rec->szFilePath[i], sizeof rec->szFilePath[i], "%s", path.c_str());
      // Each file starts with its own name and has its own length, 5000 + 100 × slot bytes of
      // noise after the first line, so an upload of the wrong file cannot pass the comparison.
      PutFile(At(path), "content of " + names[i] + "\n" + Noise(5000 + 100 * i, static_cast<unsigned>(i)));
    }
  }

  // The upload targets in the order the server received them, with the five characters of "STOR "
  // removed.
  static std::vector<std::string> Stored(const station_test::FtpTestServer& server) {
    std::vector<std::string> out;
    for (const std::string& c : server.Commands())
      if (c.rfind("STOR ", 0) == 0) out.push_back(c.substr(5));
    return out;
  }
  static size_t Sessions(const station_test::FtpTestServer& server) {
    size_t n = 0;
    // A session counts once the server has noted its end, so waiting on this number also waits for
    // the client to disconnect. The count covers the server's whole life and does not restart
    // between uploads.
    for (const std::string& c : server.Commands()) n += c == "DISCONNECT";
    return n;
  }
};

TEST_F(RecordPush, BaseCompressionArchivesTheSetAndCreditsWhatItSaved) {
  // A station id beginning with "-" must stay a member name for tar.
  for (const std::string id : {"ABCD", "-rf"}) {
    SCOPED_TRACE(id);
    SetUser(1, 4, 1, 21, "");
    // The starting figure is in units of 1,048,576 bytes, as the sum at the end of the test shows.
    ASSERT_EQ(FirmwareSetCorsRecUsrFreeSpace(1, 10.0f), 0);
    const std::string obs = WriteSet(id, false);
    // Dropping the three characters "24O" leaves the stem ending in a dot, to which the archive's
    // "tar.Z" is added.
    const std::string stem = obs.substr(0, obs.size() - 3);  // ".../ABCD0341405."
    // The sizes are summed before the thread starts, because it removes these files.
    double total = 0;
    for (char letter : std::string("OCGNMLJ")) total += Size(obs.substr(0, obs.size() - 1) + letter);
    // The thread gets no argument; it finds its work through this path in the first user's entry.
    std::snprintf(RecUsr[0].szCompressPath, sizeof RecUsr[0].szCompressPath, "%s", obs.c_str());

    // The flag must be lowered before the thread starts. SetUp left it at 1, so the wait below
    // would otherwise end at once, before anything was compressed.
    Record_FTPPush_Wait_Compress = 0;
    Start(CompressObsData_thread, nullptr);
    ASSERT_TRUE(WaitFor([] { return Record_FTPPush_Wait_Compress.load() == 1; }));

    const std::string archive = At(stem + "tar.Z");
    ASSERT_GT(Size(stem + "tar.Z"), 0) << "no archive";
    const std::string base = id + "0341405.24";
    // The members are bare file names without a folder. The compact file D comes first in place of
    // O, and the other siblings follow unconverted.
    EXPECT_EQ(Output("uncompress -c '" + archive + "' | tar -tf -"),
              base + "D\n" + base + "C\n" + base + "G\n" + base + "N\n" + base + "M\n" + base + "L\n" + base + "J\n");
    // The marker line shows that the converter got "-" as its second argument and that its
    // standard output became the D file. The "--" keeps tar from reading a member name such as
    // "-rf0341405.24D" as options.
    EXPECT_EQ(Output("uncompress -c '" + archive + "' | tar -xOf - -- '" + base + "D'"),
              "compact -\n" + Compressible("O"));
    // The seven sources and the intermediate D file must be gone.
    for (char letter : std::string("ODCMGNJL"))
      EXPECT_LT(Size(obs.substr(0, obs.size() - 1) + letter), 0) << letter << " still there";
    // Seven files of about 300,000 bytes come to just over 2.00 units, so the figure rises from 10
    // to about 12, less the size of the archive. The compact file in between does not enter the
    // sum.
    EXPECT_NEAR(FirmwareReadCorsRecUsrFreeSpace(1), 10.0 + (total - Size(stem + "tar.Z")) / 1048576.0, 1e-3);
    ::unlink(archive.c_str());
  }
}

// Seven noisy files of 200,000 bytes give an archive no smaller than themselves. The free space
// must then stay exactly as it was, not go down by the difference.
TEST_F(RecordPush, AnArchiveThatSavedNothingChangesNoFigure) {
  SetUser(1, 4, 1, 21, "");
  ASSERT_EQ(FirmwareSetCorsRecUsrFreeSpace(1, 10.0f), 0);
  const std::string obs = WriteSet("NOIS", true);
  std::snprintf(RecUsr[0].szCompressPath, sizeof RecUsr[0].szCompressPath, "%s", obs.c_str());
  Record_FTPPush_Wait_Compress = 0;
  Start(CompressObsData_thread, nullptr);
  ASSERT_TRUE(WaitFor([] { return Record_FTPPush_Wait_Compress.load() == 1; }));
  EXPECT_GT(Size(obs.substr(0, obs.size() - 3) + "tar.Z"), 0);
  // Exact equality is right here because the stored figure must not be touched at all.
  EXPECT_EQ(FirmwareReadCorsRecUsrFreeSpace(1), 10.0f);
}

TEST_F(RecordPush, JwArchiveRemovesTheFilesOnlyWhenTarSucceeded) {
  for (const bool good : {true, false}) {
    SCOPED_TRACE(good ? "tar succeeds" : "tar fails");
    auto rec = std::make_unique<RecordConfigPara>();
    std::memset(rec.get(), 0, sizeof(RecordConfigPara));
    // The leading dash checks that these names too reach tar as files, not options. Slot 0 is
    // empty, so there is no raw file in this set.
    SetPaths(rec.get(), 1, 6, {"", "-x_R_MN.rnx", "-x_R_RN.rnx", "-x_R_CN.rnx", "-x_R_EN.rnx", "-x_R_JN.rnx",
                               "-x_R_MO.rnx", "-x_R_MM.rnx"});
    // The failing case points tar at a folder that does not exist, while the source files stay in
    // the real one, where their survival can be checked.
    std::snprintf(rec->szFolderPath, sizeof rec->szFolderPath, "%s", good ? kFolder : "/mnt/none");
    const std::string tar = std::string(kFolder) + "/-x.tar";
    std::snprintf(rec->szTarPath, sizeof rec->szTarPath, "%s", tar.c_str());
    Record_FTPPush_Wait_Compress = 0;
    // Called directly rather than as a thread, so its work is finished on return. The flag must be
    // back at 1 after a failure as well, or a push waiting for it would never go ahead.
    Record_JW_CompressRinex_Thread(rec.get());
    EXPECT_EQ(Record_FTPPush_Wait_Compress.load(), 1);
    // The archive takes the observation file and the MN navigation file, in that order. On success
    // the other five files are removed as well.
    if (good) EXPECT_EQ(Output("tar -tf '" + At(tar) + "'"), "-x_R_MO.rnx\n-x_R_MN.rnx\n");
    for (int i = 1; i < kRecordFiles; ++i)
      EXPECT_EQ(Size(rec->szFilePath[i]) >= 0, !good) << rec->szFilePath[i];
    ::unlink(At(tar).c_str());
  }
}

TEST_F(RecordPush, PathPushesUploadEachFileOrTheArchiveOnceCompressed) {
  station_test::FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  const std::vector<std::string> names = {"raw.dat", "a.24N", "a.24G", "a.24C", "a.24L", "a.24J", "a.24O", "a.24M"};

  // User 2 is never compressed, whatever its compress byte: the seven RINEX
  // files go one by one, with the older client and with the bridge's.
  SetUser(2, 4, 1, server.port(), "up/old");
  auto rec = std::make_unique<RecordConfigPara>();
  std::memset(rec.get(), 0, sizeof(RecordConfigPara));
  SetPaths(rec.get(), 2, 4, names);
  Start(FtpPush_Fun, rec.get());
  // Each file has a session of its own, so seven finished sessions mean the whole set has been
  // sent. The raw file is left out because the record's type is 4.
  ASSERT_TRUE(WaitFor([&] { return Sessions(server) == 7; })) << Sessions(server);
  EXPECT_EQ(Stored(server), (std::vector<std::string>{"up/old/a.24N", "up/old/a.24G", "up/old/a.24C",
                                                      "up/old/a.24L", "up/old/a.24J", "up/old/a.24O",
                                                      "up/old/a.24M"}));
  for (size_t i = 1; i < names.size(); ++i)
    EXPECT_EQ(ReadFileBytes(server.file("up/old/" + names[i])), ReadFileBytes(At(rec->szFilePath[i]))) << names[i];

  // An empty remote path uploads into "/".
  SetUser(2, 4, 1, server.port(), "");
  Start(FtpPush_Fun2, rec.get());
  // The contents are polled first, since a file may exist on the server before its last bytes
  // arrive. The session count below then confirms that these uploads have ended too: 7 + 7 = 14.
  ASSERT_TRUE(WaitFor([&] {
    for (size_t i = 1; i < names.size(); ++i)
      if (ReadFileBytes(server.file(names[i])) != ReadFileBytes(At(rec->szFilePath[i]))) return false;
    return true;
  })) << "bridge uploads into / missing";
  EXPECT_TRUE(WaitFor([&] { return Sessions(server) == 14; }));
  // The local raw.dat is not empty, so an upload of it would show here.
  EXPECT_EQ(ReadFileBytes(server.file("raw.dat")), "");

  // User 1 with compression waits for the flag, then sends the archive.
  SetUser(1, 2, 1, server.port(), "z");
  auto one = std::make_unique<RecordConfigPara>();
  std::memset(one.get(), 0, sizeof(RecordConfigPara));
  SetPaths(one.get(), 1, 2, names);
  const std::string archive = std::string(kFolder) + "/a.tar.Z";
  PutFile(At(archive), Noise(3000, 9));
  // Lowered before the start, so the push finds a compression pending at its first look.
  Record_FTPPush_Wait_Compress = 0;
  Start(FtpPush_Fun, one.get());
  // With a poll every 10 ms this gives the thread about ten chances to start too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Sessions(server), 14u) << "uploaded before compression ended";
  Record_FTPPush_Wait_Compress = 1;
  // One more session, not seven: the archive goes in place of the single files. Its name comes
  // from the observation path, a.24O becoming a.tar.Z.
  ASSERT_TRUE(WaitFor([&] { return Sessions(server) == 15; }));
  EXPECT_EQ(ReadFileBytes(server.file("z/a.tar.Z")), ReadFileBytes(At(archive)));
  EXPECT_EQ(Stored(server).back(), "z/a.tar.Z");
}

TEST_F(RecordPush, AServerAddressWithItsPortIsReachedOnThatPortByBothUploaders) {
  // The address field may carry the port ("host:port"); the port field then
  // stands at 21, where nothing listens.
  station_test::FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  // If the server happened to listen on 21, the port field alone would reach it and the test would
  // prove nothing.
  ASSERT_NE(server.port(), 21);
  const std::vector<std::string> names = {"raw.dat"};
  auto rec = std::make_unique<RecordConfigPara>();
  std::memset(rec.get(), 0, sizeof(RecordConfigPara));
  SetPaths(rec.get(), 3, 1, names);
  const struct {
    const char* uploader;
    void* (*thread)(void*);
    const char* remote;
  } cases[] = {{"the older client", FtpPush_Fun, "old"}, {"the bridge's", FtpPush_Fun2, "bridge"}};
  size_t sessions = 0;
  for (const auto& c : cases) {
    SetUser(3, 1, 0, 21, c.remote);
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    // This must follow SetUser, which clears the whole block and writes an address without a port.
    std::snprintf(User(3).RecPushConfig.FtpServerAddr, sizeof User(3).RecPushConfig.FtpServerAddr, "%s",
                  address.c_str());
    Start(c.thread, rec.get());
    // Both uploaders share one record and one server, so the second starts after the first has
    // disconnected, and the expected count grows by one each round.
    ASSERT_TRUE(WaitFor([&] { return Sessions(server) == sessions + 1; })) << c.uploader;
    ++sessions;
    EXPECT_EQ(ReadFileBytes(server.file(std::string(c.remote) + "/raw.dat")), ReadFileBytes(At(rec->szFilePath[0])))
        << c.uploader;
  }
}

TEST_F(RecordPush, HandlePushSendsTheOpenFiles) {
  station_test::FtpTestServer server;
  ASSERT_TRUE(server.ok()) << server.Diagnostics();
  const std::vector<std::string> names = {"raw.dat", "h.24N", "h.24G", "h.24C", "h.24L", "h.24J", "h.24O", "h.24M"};
  auto rec = std::make_unique<RecordConfigPara>();
  std::memset(rec.get(), 0, sizeof(RecordConfigPara));
  // The push reads through these handles, so they must be readable; "a+" allows that and keeps the
  // contents SetPaths wrote.
  auto open = [&](int i) { return std::fopen(At(rec->szFilePath[i]).c_str(), "a+"); };

  // A raw user: only the raw file.
  SetUser(3, 1, 0, server.port(), "raw");
  SetPaths(rec.get(), 3, 1, names);
  rec->pRawFile = open(0);
  // An observation file is open too, to show that a raw user's push ignores it.
  rec->pObsFile = open(6);
  // This variant runs in the calling thread, so the server's list can be checked on return without
  // waiting.
  Record_FtpPush_Thread(rec.get());
  EXPECT_EQ(Stored(server), (std::vector<std::string>{"raw/raw.dat"}));
  EXPECT_EQ(ReadFileBytes(server.file("raw/raw.dat")), ReadFileBytes(At(rec->szFilePath[0])));

  // A RINEX user: navigation 1, 3, 4, 5, meteorological, navigation 2,
  // observation; a file that is not open is skipped.
  rec->iFileType = 4;
  // Index 3 is navigation file 4, h.24L, which stays closed; the expected list goes from h.24C
  // straight to h.24J.
  for (int i = 0; i < kNavSystems; ++i) rec->pNavFile[i] = i == 3 ? nullptr : open(1 + i);
  rec->pMetFile = open(7);
  Record_FtpPush_Thread(rec.get());
  EXPECT_EQ(Stored(server), (std::vector<std::string>{"raw/raw.dat", "raw/h.24N", "raw/h.24C", "raw/h.24J",
                                                      "raw/h.24M", "raw/h.24G", "raw/h.24O"}));
  EXPECT_EQ(ReadFileBytes(server.file("raw/h.24O")), ReadFileBytes(At(rec->szFilePath[6])));

  // User 1 compressed: the archive beside the observation file.
  SetUser(1, 4, 1, server.port(), "arc");
  // The same record now stands for user 1, whose compress byte is set. Its handles are still open,
  // yet the archive is sent instead of them.
  rec->cUsrIndex = 0;
  const std::string archive = std::string(kFolder) + "/h.tar.Z";
  PutFile(At(archive), Noise(4000, 3));
  Record_FtpPush_Thread(rec.get());
  EXPECT_EQ(Stored(server).back(), "arc/h.tar.Z");
  EXPECT_EQ(ReadFileBytes(server.file("arc/h.tar.Z")), ReadFileBytes(At(archive)));

  // The push leaves the handles open, so the caller closes them after the last one. Navigation
  // index 3 is left out because it is null, which fclose does not accept.
  for (FILE* f : {rec->pRawFile, rec->pObsFile, rec->pMetFile, rec->pNavFile[0], rec->pNavFile[1], rec->pNavFile[2],
                  rec->pNavFile[4]})
    std::fclose(f);
}

}  // namespace
