// A channel's file listing for the REST API (names, extensions, display
// dates from the date folders, sizes beyond 4 GB) and the shared storage
// quota.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CapacityAllocator.h"
#include "DataRecord.h"
#include "FileTestSupport.h"
#include "GNSS_Module.h"
#include "TestSupport.h"
#include "Vandra_Units.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

// Writes the file first and sets its times afterwards, since writing would move the modification
// time again. A failed ASSERT here leaves only this helper; the calling test runs on.
void Touch(const std::string& path, const std::string& bytes, time_t mtime) {
  ASSERT_TRUE(WriteFileBytes(path, bytes)) << path;
  // The second entry is the modification time. Its last 999 ns are there to be lost: the listing
  // is expected to give back 250000000 ns.
  const timespec times[2] = {{mtime, 0}, {mtime, 250000999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}  // namespace

// Seven digits are read as year and day of year, eight as year, month and day. Day 60 is 31 + 29
// in 2024, so 29 February, but 31 + 28 + 1 in 2023, so 1 March. A day the year lacks, such as
// 2023366, 2024000 or 20230229, gives an empty string.
TEST(RecordListing, DisplayDateComesFromYearAndDayOfYearOrFromADateFolder) {
  const struct {
    const char* name;
    const char* display;
  } cases[] = {
      {"/2024031/RINEX3/PemuGnss0312350.24O", "2024年01月31日"},
      {"/2024032/RTCM/a.rtcm", "2024年02月01日"},
      {"/2024060/RTCM/a.rtcm", "2024年02月29日"},  // leap year
      {"/2023060/RTCM/a.rtcm", "2023年03月01日"},
      {"/2024366/RTCM/a.rtcm", "2024年12月31日"},
      {"/2023366/RTCM/a.rtcm", ""},
      {"/2024000/RTCM/a.rtcm", ""},
      {"/20240131/PemuGNSS_120000.24O", "2024年01月31日"},
      {"/20230229/a", ""},
      {"/2024031", "2024年01月31日"},
      {"/a.txt", ""},
      {"/20", ""},
      {"/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DataRecord::DateDisplay(c.name), c.display) << c.name;
}

TEST(RecordListing, ListsEveryFileBelowTheFolderOldestFirst) {
  GNSS_Module module;
  DataRecord ch(1, &module);
  TempDir root("record-listing");
  ch.Path = root.file("1-Rec");
  EXPECT_TRUE(ch.GetFileInfoList().empty());  // absent folder
  ASSERT_EQ(::mkdir(ch.Path.c_str(), 0700), 0);
  EXPECT_TRUE(ch.GetFileInfoList().empty());

  ASSERT_EQ(::mkdir((ch.Path + "/2024031").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((ch.Path + "/2024031/RINEX3").c_str(), 0700), 0);
  // A folder without files adds no entry: the list below holds four files.
  ASSERT_EQ(::mkdir((ch.Path + "/empty").c_str(), 0700), 0);
  // Created before the older file, so the expected order can't come from creation order; noext
  // before big.bin rules out name order too.
  Touch(ch.Path + "/2024031/RINEX3/PemuGnss0312350.24O", "obs", 1706695200);  // 10:00
  Touch(ch.Path + "/2024031/RINEX3/PemuGnss0312330.24O", "older", 1706691600);  // 09:00
  Touch(ch.Path + "/noext", "", 1706698800);
  // 5,000,000,000 bytes, sparse.
  const std::string big = ch.Path + "/big.bin";
  Touch(big, "", 1706702400);
  ASSERT_EQ(::truncate(big.c_str(), 5000000000LL), 0);
  // truncate sets the modification time to now, so it is put back to one hour after noext.
  const timespec times[2] = {{1706702400, 0}, {1706702400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, big.c_str(), times, 0), 0);

  const std::vector<DataRecord::RecordFileInfo> list = ch.GetFileInfoList();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].Name, "/2024031/RINEX3/PemuGnss0312330.24O");
  EXPECT_EQ(list[0].Extension, "24O");
  EXPECT_EQ(list[0].Date_Display, "2024年01月31日");
  EXPECT_EQ(list[0].Size, 5u);
  EXPECT_TRUE(list[0].ModifiedTime == Vandra::TimePoint(timespec{1706691600, 250000000}));  // cut to microseconds
  EXPECT_EQ(list[1].Name, "/2024031/RINEX3/PemuGnss0312350.24O");
  EXPECT_EQ(list[2].Name, "/noext");
  EXPECT_EQ(list[2].Extension, "");
  EXPECT_EQ(list[2].Date_Display, "");
  EXPECT_EQ(list[2].Size_Display, "0 Byte");
  EXPECT_EQ(list[3].Name, "/big.bin");
  // Size keeps the low 32 bits, 5000000000 - 4294967296 = 705032704; only Size_Display tells the
  // real size.
  EXPECT_EQ(list[3].Size, static_cast<uint32_t>(5000000000ULL & 0xffffffffULL));
  EXPECT_EQ(list[3].Size_Display, Vandra::Utilities_Units::HumanSize(5000000000ULL));
}

TEST(CapacityQuota, SharesOfOnePoolFitOrAreRefusedUnchanged) {
  CapacityAllocator pool(1000);
  CapacityUser* a = pool.GetUser("A");
  CapacityUser* b = pool.GetUser("B");
  const struct {
    CapacityUser* user;
    uint64_t size;
    bool ok;
    // The pool's total over both users after the step.
    uint64_t used;
  } steps[] = {
      {a, 600, true, 600}, {b, 500, false, 600}, {b, 400, true, 1000}, {a, 200, true, 600}, {b, 800, true, 1000},
      {a, 201, false, 1000},  // full: 200 is its most
      {b, 0, true, 200},    // all given back
  };
  // Each step starts from the shares the last one left, so their order matters. A request names
  // the user's whole new share, not an addition: a going from 600 to 200 beside b's 400 leaves 600
  // used.
  for (const auto& s : steps) {
    EXPECT_EQ(s.user->Request(s.size), s.ok) << s.user->Name << " " << s.size;
    EXPECT_EQ(pool.Used, s.used) << s.user->Name << " " << s.size;
  }
  // The refused 201 left the earlier share in place.
  EXPECT_EQ(a->Share, 200u);
  // With b at 0, a could hold its own 200 plus the 800 free.
  EXPECT_EQ(a->GetMaxRequestSize(), 1000u);
}

TEST(CapacityQuota, FindReusesAUserAndGetAlwaysCreates) {
  CapacityAllocator pool(100);
  CapacityUser* r1 = pool.FindUserByName("Record-1");
  EXPECT_EQ(pool.FindUserByName("Record-1"), r1);
  EXPECT_EQ(r1->Share, 0u);
  EXPECT_EQ(r1->Allocator, &pool);
  // Adds a second user under a name already taken, reachable only through the returned pointer, as
  // a find by name still gives the first.
  CapacityUser* again = pool.GetUser("Record-1");
  EXPECT_NE(again, r1);
  EXPECT_EQ(pool.FindUserByName("Record-1"), r1);  // the first of that name
  // Three finds made one user, the single get the other.
  EXPECT_EQ(pool.Users.size(), 2u);
}
