// Listing folder trees oldest first and pruning them to byte and file-count
// limits, on real temporary folders.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FileTree.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "Vandra_Utilities_Dir.h"

using Vandra::Utilities_Dir;
using namespace station_test;

namespace {

constexpr std::int64_t kT0 = 1700000000;  // a fixed past time for modification stamps

// Drops the stat data but keeps the order, which is what the callers compare.
std::vector<std::string> Paths(const std::vector<Utilities_Dir::FileStat>& listed) {
  std::vector<std::string> out;
  for (const auto& f : listed) out.push_back(f.first);
  return out;
}

}  // namespace

TEST(UtilitiesDir, ListingKeepsTheFolderAsGivenAndGoesDepthFirst) {
  TempDir tmp;
  const std::string root = tmp.path() + "/tree";
  PutFile(root + "/a", "1");
  PutFile(root + "/sub/deeper/b", "2");
  PutFile(root + "/sub/c", "3");

  // Folder entries come in no fixed order, so the list is sorted before it is compared as a whole.
  std::vector<std::string> plain = Utilities_Dir::ListDirFile(root);
  std::sort(plain.begin(), plain.end());
  EXPECT_EQ(plain, (std::vector<std::string>{root + "/a", root + "/sub/c", root + "/sub/deeper/b"}));

  // A trailing slash is kept and gives a doubled one; nothing is normalised.
  std::vector<std::string> slashed = Utilities_Dir::ListDirFile(root + "/");
  std::sort(slashed.begin(), slashed.end());
  EXPECT_EQ(slashed.front(), root + "//a");

  // Depth first: the folder's whole list stands where the folder was met.
  const std::vector<std::string> raw = Utilities_Dir::ListDirFile(root);
  // Gives the position of a path in the unsorted list.
  const auto at = [&](const std::string& p) { return std::find(raw.begin(), raw.end(), p) - raw.begin(); };
  // "c" and "deeper/b" may come in either order, but they must be neighbours: "/a" between them
  // would mean that the listing left "sub" before it was done with it.
  EXPECT_EQ(std::abs(static_cast<long>(at(root + "/sub/c") - at(root + "/sub/deeper/b"))), 1);

  EXPECT_TRUE(Utilities_Dir::ListDirFile(tmp.path() + "/missing").empty());
  EXPECT_TRUE(Utilities_Dir::ListDirFileStat(tmp.path() + "/missing").empty());
}

TEST(UtilitiesDir, StatListingIsOldestFirstAndFollowsLinks) {
  TempDir tmp;
  const std::string root = tmp.path() + "/tree";
  // The files are made in an order that is neither by age nor by name, so only sorting on the
  // modification stamp gives the expected list.
  PutFile(root + "/new", "n", kT0 + 30);
  PutFile(root + "/x/old", "oo", kT0 + 10);
  PutFile(root + "/mid", "mmm", kT0 + 20);
  // The target lies outside the tree and is older than the files in it. Followed, the link takes
  // the stamp kT0 + 5 and comes first; its own stamp would be the present time and put it last.
  PutFile(tmp.path() + "/outside", std::string(1000, 'o'), kT0 + 5);
  ASSERT_EQ(symlink((tmp.path() + "/outside").c_str(), (root + "/link").c_str()), 0);

  const auto listed = Utilities_Dir::ListDirFileStat(root);
  EXPECT_EQ(Paths(listed),
            (std::vector<std::string>{root + "/link", root + "/x/old", root + "/mid", root + "/new"}));
  EXPECT_EQ(listed.front().second.st_size, 1000);  // the target's size
}

TEST(UtilitiesDir, EmptyFoldersAreFoundAndRemovedBottomUp) {
  TempDir tmp;
  const std::string only_dirs = tmp.path() + "/only_dirs";
  ASSERT_EQ(mkdir(only_dirs.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((only_dirs + "/a").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((only_dirs + "/a/b").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((only_dirs + "/c").c_str(), 0777), 0);

  // Holding only folders still counts as not empty; DirIsEmpty looks at direct entries, while
  // DeleteEmptyDir works through the whole tree.
  EXPECT_FALSE(Utilities_Dir::DirIsEmpty(only_dirs));
  EXPECT_TRUE(Utilities_Dir::DirIsEmpty(only_dirs + "/a/b"));
  // "a" can only go once "a/b" has gone, so the removal has to start at the deepest level. True
  // means that the named folder itself was removed too.
  EXPECT_TRUE(Utilities_Dir::DeleteEmptyDir(only_dirs));
  EXPECT_FALSE(FileExists(only_dirs));

  // A file deep down keeps its own chain of folders; the other empty ones go.
  const std::string mixed = tmp.path() + "/mixed";
  PutFile(mixed + "/keep/deep/file", "x");
  ASSERT_EQ(mkdir((mixed + "/empty").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((mixed + "/keep/empty").c_str(), 0777), 0);
  // False tells that the named folder is still there, although empty folders below it were removed
  // on the way.
  EXPECT_FALSE(Utilities_Dir::DeleteEmptyDir(mixed));
  EXPECT_EQ(Entries(mixed), (std::vector<std::string>{"keep"}));
  EXPECT_EQ(Entries(mixed + "/keep"), (std::vector<std::string>{"deep"}));

  // A missing folder counts neither as empty nor as deleted.
  EXPECT_FALSE(Utilities_Dir::DirIsEmpty(tmp.path() + "/missing"));
  EXPECT_FALSE(Utilities_Dir::DeleteEmptyDir(tmp.path() + "/missing"));
}

TEST(UtilitiesDir, DeleteOldFileRemovesOldestUntilBothLimitsHold) {
  struct Case {
    const char* what;
    std::int64_t max_bytes;
    std::int32_t max_files;
    std::vector<std::string> left;  // of a (oldest, 50 B), b (60 B), c (newest, 40 B)
    // The bytes still in the folder afterwards, not the bytes removed.
    std::int64_t returned;
  };
  // The three files hold 150 bytes together, and a limit that is exactly met removes nothing. With
  // 99 bytes allowed, "a" goes (100 left, still over by one), then "b" (40 left). With limits of
  // -1 even zero bytes and zero files are too many, so the folder is emptied.
  const Case cases[] = {
      {"both limits exactly met", 150, 3, {"a", "b", "c"}, 150},
      {"one file too many", 150, 2, {"b", "c"}, 100},
      {"bytes over by one", 149, 9999, {"b", "c"}, 100},
      {"bytes need two removals", 99, 9999, {"c"}, 40},
      {"limits below zero", -1, -1, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, since the call deletes the files that the next case needs.
    TempDir tmp;
    const std::string root = tmp.path() + "/records";
    PutFile(root + "/a", std::string(50, 'a'), kT0 + 1);
    PutFile(root + "/b", std::string(60, 'b'), kT0 + 2);
    PutFile(root + "/c", std::string(40, 'c'), kT0 + 3);
    EXPECT_EQ(Utilities_Dir::DeleteOldFile(root, c.max_bytes, c.max_files), c.returned);
    EXPECT_EQ(Entries(root), c.left);
  }
}

TEST(UtilitiesDir, DeleteOldFileLogsItsWorkAndDropsEmptiedFolders) {
  TempDir tmp;
  const std::string root = tmp.path() + "/records";
  PutFile(root + "/2024_01_01/old", std::string(100, 'o'), kT0 + 1);
  PutFile(root + "/2024_01_02/new", std::string(100, 'n'), kT0 + 2);

  LogCapture log;
  // 200 bytes against 100: removing "old" leaves exactly 100, which is within the limit, so "new"
  // stays.
  EXPECT_EQ(Utilities_Dir::DeleteOldFile(root, 100, 10), 100);
  EXPECT_EQ(Entries(root), (std::vector<std::string>{"2024_01_02"}));  // the dated folder went too

  const std::vector<std::string> bodies = log.Bodies();
  // Guards the fixed indexes below. The first four lines come in a set order: start, file count,
  // size with its percentage (200 of 100 gives 200.00%), then the file about to be removed.
  ASSERT_GE(bodies.size(), 6u);
  EXPECT_NE(bodies[0].find("DeleteOldFile(Path=\"" + root + "\", MaxSize=100, MaxFileCount=10) start"),
            std::string::npos);
  EXPECT_NE(bodies[1].find("] File Count: 2 / 10"), std::string::npos);
  EXPECT_NE(bodies[2].find("] File Size: 200 Bytes / 100 Bytes (200.00%)"), std::string::npos);
  EXPECT_EQ(bodies[3], "[Warning] will remove " + root + "/2024_01_01/old\n");
  EXPECT_NE(bodies.back().find(") End"), std::string::npos);

  // The last file gone: the folder itself goes, and a recorder makes it anew.
  EXPECT_EQ(Utilities_Dir::DeleteOldFile(root, 0, 10), 0);
  EXPECT_FALSE(FileExists(root));
  EXPECT_EQ(Utilities_Dir::DeleteOldFile(root, 0, 10), 0);  // missing: nothing to do
}

TEST(UtilitiesDir, ShortPathsAreRefused) {
  TempDir tmp;
  // The length check sees the path as it is passed, so relative names are needed to hit the
  // boundary exactly; the temporary folder's full path would add to the length.
  ASSERT_EQ(chdir(RealPath(tmp.path()).c_str()), 0);
  PutFile("abcdefghij/f", "ten");      // a folder named with 10 characters
  PutFile("abcdefghijk/f", "eleven");  // and with 11

  LogCapture log;
  // Both calls return 0, one for a refusal and one for an emptied folder, so the result alone
  // can't tell them apart. The limits of -1 would remove any file, and "f" still being there shows
  // that nothing ran.
  EXPECT_EQ(Utilities_Dir::DeleteOldFile("abcdefghij", -1, -1), 0);
  EXPECT_TRUE(FileExists("abcdefghij/f"));
  EXPECT_TRUE(log.Contains("[Warning] The path length is less than 10. For security reasons, the delete function "
                           "will not be executed!"));

  EXPECT_EQ(Utilities_Dir::DeleteOldFile("abcdefghijk", -1, -1), 0);
  EXPECT_FALSE(FileExists("abcdefghijk"));
}

// The folder name may come from web settings: whatever it spells, pruning
// stays inside the folder it really is.
TEST(UtilitiesDir, PruningNeverLeavesTheFolderItNames) {
  TempDir tmp;
  // Links are resolved first, so that the only ones on these paths are those the test makes
  // itself. Otherwise a temporary folder reached through a link could be refused for that reason
  // alone.
  const std::string base = RealPath(tmp.path());
  const std::string storage = base + "/storage";
  const std::string precious = base + "/precious";
  PutFile(precious + "/settings", "keep me", kT0);
  PutFile(storage + "/Raw/rec", "r", kT0 + 1);

  struct Case {
    const char* what;
    std::string folder;
  };
  ASSERT_EQ(symlink(precious.c_str(), (storage + "/Linked").c_str()), 0);
  ASSERT_EQ(symlink(base.c_str(), (storage + "/Up").c_str()), 0);
  // Each of these spellings leads to the "precious" folder: two steps up from Raw, directly
  // through Linked, and through Up, which points back to the base folder.
  const Case refused[] = {
      {"dot-dot out of the storage", storage + "/Raw/../../precious"},
      {"the folder is a link", storage + "/Linked"},
      {"a link on the way", storage + "/Up/precious"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    // Opened anew for each case, so the refusal found below was logged by this call and not by an
    // earlier one.
    LogCapture log;
    EXPECT_EQ(Vandra::Utilities_Dir::DeleteOldFile(c.folder, -1, -1), 0);
    EXPECT_EQ(ReadFileBytes(precious + "/settings"), "keep me");
    EXPECT_TRUE(log.Contains("[Warning] DeleteOldFile refused: "));
  }

  // A link inside the tree is removed as a link; its target stays.
  ASSERT_EQ(symlink((precious + "/settings").c_str(), (storage + "/Raw/alias").c_str()), 0);
  // Raw holds "rec" and the link. That the folder is gone afterwards shows that both entries went,
  // while the settings file behind the link is read back unchanged.
  EXPECT_EQ(Utilities_Dir::DeleteOldFile(storage + "/Raw", -1, -1), 0);
  EXPECT_FALSE(FileExists(storage + "/Raw"));
  EXPECT_EQ(ReadFileBytes(precious + "/settings"), "keep me");
}
