// The older recorder's space accounting and record checks: free-space
// figures after writes, folder sizes, deletion rounds of a user's day
// folders and of old folders at a device root (on a small tmpfs in the
// sandbox's private mount namespace), deletion that never follows a link,
// the file-delete semaphore shared by two processes (private IPC
// namespace), and the GNSS, reopen and state checks.

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FileTree.h"
#include "RecordTestSupport.h"
#include "SmallStorage.h"
#include "TestSupport.h"
#include "record_files.h"
#include "record_space.h"

namespace {

using record_test::IsDirectory;
using station_test::Entries;
using station_test::PutFile;
using station_test::ReadFileBytes;

// Builds folder trees and shared free-space figures, calls the space functions, then checks their
// results, the figures and what is left on disk. The figures are in MiB, while files are made
// sparse so that they count by length but take almost no room. SetUser must describe a user before
// its space is checked, and the semaphore must exist before a check that may clean the device
// root. Users are numbered from 1 in the shared settings but from 0 in a record's cUsrIndex. The
// tests that fork rely on the child inheriting the semaphore's id and the same sandbox tree.
constexpr uint64_t kMiB = 1048576;

// A file of `bytes` that takes no room (its size is what is counted).
void SparseFile(const std::string& path, uint64_t bytes) {
  // The file has to exist first, as truncate changes a length but creates nothing.
  PutFile(path, "");
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(bytes)), 0) << path;
}

class RecordSpace : public record_test::RecorderFixture {
 protected:
  void SetUp() override {
    RecorderFixture::SetUp();
    if (HasFatalFailure()) return;
    SetZda(2024, 1, 10);  // day 010
  }
  void TearDown() override {
    // A System V semaphore set outlives the process that made it, so one left by a test is removed
    // here; -1 means there is none.
    if (FileDeleteSemaphoreId != -1) FileDeleteSemaphoreDelete();
    RecorderFixture::TearDown();
  }

  // Stores the figures as given, without measuring the folder, so a test can claim a shortage
  // whatever the tree holds. Device 0 is the card and 1 the USB disk.
  static void SetUser(int n, const std::string& folder, int device, float max, float free, int circular) {
    SetFolderName(n, folder);
    User(n).RecDevice = static_cast<uint8_t>(device);
    User(n).RecMaxSpace = max;
    User(n).RecFreeSpace = free;
    User(n).RecCircular = static_cast<uint8_t>(circular);
  }
  // Creating and initialising are separate steps; after both the value is 1, which means that
  // nobody holds it.
  static void Semaphore() {
    ASSERT_EQ(FileDeleteSemaphoreCreat(), 0);
    ASSERT_EQ(FileDeleteSemaphoreInit(), 0);
  }
  void UsbDiskPresent() {
    PutFile(At("/proc/scsi/usb-storage/0"), "Host scsi0: usb-storage\n");
    ASSERT_EQ(mkdir(At("/mnt/usb").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(At("/mnt/usb/sda").c_str(), 0755), 0);
  }
};

// The deletion rounds run on a 256 MiB tmpfs card, so that the figure
// measured after a round is known.
class DeletionRound : public RecordSpace {
 protected:
  void SetUp() override {
    RecordSpace::SetUp();
    if (HasFatalFailure()) return;
    std::string why;
    // The mount has to come before the day folders, or it would hide them. An empty result means
    // failure, with the reason in why.
    ASSERT_NE(station_test::MountSmallStorage("/mnt/mmc/mmcblk0", "256m", why), "") << why;
    // 16 MiB of day folders: 3 + 3 + 10.
    SparseFile(At("/mnt/mmc/mmcblk0/2-roof/2024001/DWX/a.DWX"), 3 * kMiB);
    SparseFile(At("/mnt/mmc/mmcblk0/2-roof/2024002/DWX/b.DWX"), 3 * kMiB);
    SparseFile(At("/mnt/mmc/mmcblk0/2-roof/2024003/DWX/c.DWX"), 10 * kMiB);
    // Counted from 0, so this is user 2, the one whose folder was just filled.
    record_->cUsrIndex = 1;
  }
  std::vector<std::string> DayFolders() const { return Entries(At("/mnt/mmc/mmcblk0/2-roof")); }
  // The callers first set the figure to -1 or 200, so a value in this range can only come from a
  // new measurement. It stays close to 256 because the sparse files occupy almost no blocks.
  static void ExpectMeasuredCard() {
    const float measured = FirmwareReadCorsIntFreeSpace();
    EXPECT_GT(measured, 250.0f);
    EXPECT_LE(measured, 256.0f);
  }
};

TEST_F(RecordSpace, WrittenBytesLowerTheUsersFigureAndItsOwnDevicesOnly) {
  struct Case {
    int device;
    float user, card, usb;
  };
  const Case cases[] = {{0, 99, 999, 2000}, {1, 99, 1000, 1999}};
  for (const Case& c : cases) {
    SetUser(3, "3-r", c.device, 500, 100, 0);
    // A neighbour on the card, to show that the device's figure drops while another user's does
    // not.
    SetUser(1, "1-r", 0, 500, 100, 0);
    ASSERT_EQ(FirmwareSetCorsIntFreeSpace(1000), 0);
    ASSERT_EQ(FirmwareSetCorsExtFreeSpace(2000), 0);
    // Index 2 is user 3, and 1048576 bytes are 1 MiB: on device 0 the user goes from 100 to 99 and
    // the card from 1000 to 999, while the USB figure stays at 2000.
    Storage_UsedSpace_Increase(2, 1048576.0f);
    EXPECT_FLOAT_EQ(FirmwareReadCorsRecUsrFreeSpace(3), c.user) << c.device;
    EXPECT_FLOAT_EQ(FirmwareReadCorsIntFreeSpace(), c.card) << c.device;
    EXPECT_FLOAT_EQ(FirmwareReadCorsExtFreeSpace(), c.usb) << c.device;
    EXPECT_FLOAT_EQ(FirmwareReadCorsRecUsrFreeSpace(1), 100) << "another user";
  }
}

TEST_F(RecordSpace, FolderSizeCountsEveryFileHowEverDeep) {
  // Two 60-character levels bring the path to 177 characters even before the sandbox root is put
  // in front.
  const std::string deep = "/mnt/mmc/mmcblk0/1-roof/2024001/RINEX3X/" + std::string(60, 'd') + "/" +
                           std::string(60, 'e') + "/ABCD0010000.24O";
  SparseFile(At(deep), 3 * kMiB);
  SparseFile(At("/mnt/mmc/mmcblk0/1-roof/top.DWX"), 1 * kMiB);
  SparseFile(At("/mnt/mmc/mmcblk0/1-roof/2024002/NMEA/x.nmea"), 3 * kMiB / 2);
  SparseFile(At("/mnt/mmc/mmcblk0/1-roof/.hidden"), 50 * kMiB);
  SparseFile(At("/mnt/mmc/mmcblk0/1-other/y"), 50 * kMiB);

  // Starts at 7 to show that the function adds to the total instead of resetting it.
  uint64_t total = 7;
  EXPECT_EQ(CountFolderSize("/mnt/mmc/mmcblk0/1-roof", &total), 0);
  // 3 + 1 + 1.5 MiB is 5.5 MiB, written as 11/2. The 50 MiB .hidden file is left out, and so is
  // the folder beside this one.
  EXPECT_EQ(total, 7 + 11 * kMiB / 2);
  // A missing folder or a null path is no error and leaves the total as it was.
  EXPECT_EQ(CountFolderSize("/mnt/mmc/mmcblk0/missing", &total), 0);
  EXPECT_EQ(CountFolderSize(nullptr, &total), 0);
  EXPECT_EQ(total, 7 + 11 * kMiB / 2);

  SetUser(1, "1-roof", 0, 60, 0, 0);
  // 5.5 MiB comes back as 5, cut to whole MiB, so a limit of 60 leaves 55.
  EXPECT_EQ(GetRecUsrFolderSize(1), 5);
  SetRecUsrFreeSpaceSize(1);
  EXPECT_FLOAT_EQ(FirmwareReadCorsRecUsrFreeSpace(1), 55);
  // A limit of 3 with 5 in use would give -2; the figure is held at 0 instead.
  User(1).RecMaxSpace = 3;
  SetRecUsrFreeSpaceSize(1);
  EXPECT_FLOAT_EQ(FirmwareReadCorsRecUsrFreeSpace(1), 0) << "never below 0";
}

TEST_F(RecordSpace, FolderSizeOfAnEmptyOrHostileNameIsZero) {
  SparseFile(At("/mnt/mmc/mmcblk0/2024001/x"), 8 * kMiB);
  SparseFile(At("/mnt/mmc/x"), 8 * kMiB);
  // Simply joined to the card's path, "" and "." would reach the card itself and ".." the folder
  // above it, each holding a file of 8 MiB. A size of 0 shows that such names are not followed.
  for (const char* name : {"", "..", ".", "../mmc", "a/b"}) {
    SetUser(1, name, 0, 60, 0, 0);
    EXPECT_EQ(GetRecUsrFolderSize(1), 0) << name;
  }
}

TEST_F(RecordSpace, UsbFolderSizeNeedsTheDisk) {
  SetUser(4, "4-u", 1, 100, 0, 0);
  ASSERT_EQ(FirmwareSetCorsRecUsrRecStateFlag(4, 1), 0);
  // Asking for the size has side effects when the disk is missing: the mass-storage state becomes
  // 3 and the user's recording flag is cleared.
  EXPECT_EQ(GetRecUsrFolderSize(4), 0);
  EXPECT_EQ(FirmwareReadCorsUSBMassState(), 3);
  EXPECT_EQ(FirmwareReadCorsRecUsrRecStateFlag(4), 0);

  UsbDiskPresent();
  // Both were changed by the call above, so they are set again to show that a present disk leaves
  // them alone.
  ASSERT_EQ(FirmwareSetCorsUSBMassState(2), 0);
  ASSERT_EQ(FirmwareSetCorsRecUsrRecStateFlag(4, 1), 0);
  SparseFile(At("/mnt/usb/sda/4-u/2024001/x"), 9 * kMiB);
  EXPECT_EQ(GetRecUsrFolderSize(4), 9);
  EXPECT_EQ(FirmwareReadCorsUSBMassState(), 2);
  EXPECT_EQ(FirmwareReadCorsRecUsrRecStateFlag(4), 1);
}

TEST_F(DeletionRound, ShortUserLosesItsOldestDaysUntilBackAtFifty) {
  SetUser(2, "2-roof", 0, 60, 49.9f, 1);
  // No measurement can give -1, so the range check below proves that the card was measured after
  // the round.
  ASSERT_EQ(FirmwareSetCorsIntFreeSpace(-1), 0);
  // 49.9 is below 50, so the round starts. Without 2024001 the folder holds 13 MiB and 60 - 13 =
  // 47 is still short; without 2024002 it holds 10, and 60 - 10 = 50 ends the round.
  EXPECT_EQ(Record_Free_Space_Check(record_.get(), 2), 1);
  EXPECT_EQ(DayFolders(), std::vector<std::string>{"2024003"});
  EXPECT_FLOAT_EQ(FirmwareReadCorsRecUsrFreeSpace(2), 50);
  ExpectMeasuredCard();
  EXPECT_EQ(Record_SpaceCheck(record_.get()), 0);
}

TEST_F(DeletionRound, WithoutCircularRecordingNothingIsDeleted) {
  SetUser(2, "2-roof", 0, 60, 49.9f, 0);
  EXPECT_EQ(Record_Free_Space_Check(record_.get(), 2), 0);
  // The two checks answer in opposite senses: with enough room Record_Free_Space_Check returns 1
  // and Record_SpaceCheck returns 0.
  EXPECT_EQ(Record_SpaceCheck(record_.get()), 1);
  EXPECT_EQ(DayFolders(), (std::vector<std::string>{"2024001", "2024002", "2024003"}));
  EXPECT_FLOAT_EQ(FirmwareReadCorsRecUsrFreeSpace(2), 49.9f);
}

TEST_F(DeletionRound, TodaysFolderIsNeverDeleted) {
  // Today is 2024-01-10. Alone, or beside entries that are no day folders.
  struct Case {
    const char* beside;
  };
  const Case cases[] = {{nullptr}, {"notes.txt"}, {"backup"}};
  for (const Case& c : cases) {
    // Clears the folders made by SetUp. The functions under test take device paths and find the
    // sandbox root themselves, while the test helpers need At.
    delete_file("/mnt/mmc/mmcblk0/2-roof");
    SparseFile(At("/mnt/mmc/mmcblk0/2-roof/2024010/DWX/today.DWX"), 20 * kMiB);
    if (c.beside != nullptr) PutFile(At(std::string("/mnt/mmc/mmcblk0/2-roof/") + c.beside), "x");
    SetUser(2, "2-roof", 0, 60, 10, 1);
    ASSERT_EQ(FirmwareSetCorsRecUsrRecStateFlag(2, 1), 0);
    EXPECT_EQ(Record_Free_Space_Check(record_.get(), 2), 0);
    EXPECT_TRUE(IsDirectory(At("/mnt/mmc/mmcblk0/2-roof/2024010/DWX")));
    // With nothing to delete no room can be made, so the round also clears the user's recording
    // flag.
    EXPECT_EQ(FirmwareReadCorsRecUsrRecStateFlag(2), 0);
  }
}

TEST_F(DeletionRound, ExactlyFiftyIsEnoughAndDeletesNothing) {
  SetUser(2, "2-roof", 0, 60, 50, 1);
  PutFile(At("/mnt/mmc/mmcblk0/2019001/x"), "");
  // A low card and an old day folder at its root would show up a needless clean-up. The figure
  // still being 10 afterwards means that no new measurement was stored either.
  ASSERT_EQ(FirmwareSetCorsIntFreeSpace(10), 0);
  Semaphore();
  EXPECT_EQ(Record_Free_Space_Check(record_.get(), 2), 1);
  EXPECT_EQ(DayFolders().size(), 3u);
  EXPECT_TRUE(IsDirectory(At("/mnt/mmc/mmcblk0/2019001")));
  EXPECT_FLOAT_EQ(FirmwareReadCorsIntFreeSpace(), 10);
}

TEST_F(DeletionRound, LowCardLosesOldRootDayFoldersOldestFirst) {
  // Just 2019120 and 2020001 are expected to go. The others are near misses: user and log folders,
  // names with letters or six digits, 9999999, and 1234567, which is a file and not a folder.
  const char* root_entries[] = {"1-roof/f", "5-x/f",  "logfiles/f", "Log_Vandra/f", "0backup/f", "2019-photos/f",
                                "2020001/f", "2019120/f", "9999999/f", "1234567",    "201901/f"};
  for (const char* entry : root_entries) PutFile(At(std::string("/mnt/mmc/mmcblk0/") + entry), "x");
  SetUser(2, "2-roof", 0, 400, 300, 0);
  Semaphore();
  // The user has 300 left, far above 50, so it is the card's 200 that starts this round.
  ASSERT_EQ(FirmwareSetCorsIntFreeSpace(200), 0);
  record_->iRecDevice = 0;
  EXPECT_EQ(Record_Free_Space_Check(record_.get(), 2), 1);
  EXPECT_FALSE(IsDirectory(At("/mnt/mmc/mmcblk0/2019120"))) << "the oldest first";
  // One deletion is enough: the card is then measured at over 250 and the round ends.
  EXPECT_TRUE(IsDirectory(At("/mnt/mmc/mmcblk0/2020001")));
  ExpectMeasuredCard();
  EXPECT_EQ(semctl(FileDeleteSemaphoreId, 0, GETVAL), 1) << "given back";

  // Returns 1 for a deleted folder and -1 when no candidate is left.
  EXPECT_EQ(DeletePreOriDir(0), 1);
  EXPECT_EQ(DeletePreOriDir(0), -1);
  EXPECT_EQ(Entries(At("/mnt/mmc/mmcblk0")),
            (std::vector<std::string>{"0backup", "1-roof", "1234567", "2-roof", "2019-photos", "201901", "5-x",
                                      "9999999", "Log_Vandra", "logfiles"}));

  // Device still low and nothing left to free: not enough space.
  ASSERT_EQ(FirmwareSetCorsIntFreeSpace(200), 0);
  EXPECT_EQ(Record_Free_Space_Check(record_.get(), 2), 0);
  // The semaphore must also be given back when the round fails, or the next clean-up would block.
  EXPECT_EQ(semctl(FileDeleteSemaphoreId, 0, GETVAL), 1);
}

TEST_F(RecordSpace, RootCleanUpNeedsARootAndOnlyUserFoldersMeanNoCandidate) {
  // A missing root gives 0, which sets it apart from the -1 for a root without candidates.
  EXPECT_EQ(DeletePreOriDir(1), 0) << "no USB disk folder";
  // The 2019001 folder lies inside a user's folder, and the clean-up looks for candidates directly
  // under the root.
  for (const char* entry : {"1-roof/2019001/f", "2-x/f", "3-y/f", "4-z/f", "5-w/f"})
    PutFile(At(std::string("/mnt/mmc/mmcblk0/") + entry), "x");
  EXPECT_EQ(DeletePreOriDir(0), -1);
  EXPECT_EQ(Entries(At("/mnt/mmc/mmcblk0")).size(), 5u);
}

TEST_F(RecordSpace, HostileFolderNamesDeleteNothing) {
  PutFile(At("/mnt/mmc/mmcblk0/2019001/f"), "old layout");
  PutFile(At("/mnt/mmc/mmcblk0/1-roof/2024001/f"), "user 1");
  PutFile(At("/mnt/mmc/2000001/f"), "outside the card");
  // Joined as they are, several of these names lead back to the card's root or to the folder above
  // it, where the day folders made above would look like the user's own.
  for (const char* name : {"", "..", ".", "../mmcblk0", "1-roof/..", "x y"}) {
    SetUser(2, name, 0, 60, 10, 1);
    EXPECT_EQ(DeleteOriDir(0, 2), 0) << name;
    EXPECT_EQ(Record_Free_Space_Check(record_.get(), 2), 0) << name;
  }
  EXPECT_EQ(ReadFileBytes(At("/mnt/mmc/mmcblk0/2019001/f")), "old layout");
  EXPECT_EQ(ReadFileBytes(At("/mnt/mmc/mmcblk0/1-roof/2024001/f")), "user 1");
  EXPECT_EQ(ReadFileBytes(At("/mnt/mmc/2000001/f")), "outside the card");
}

TEST_F(RecordSpace, DeletionNeverFollowsALink) {
  PutFile(At("/outside/target.txt"), "precious");
  PutFile(At("/outside/dir/inner.txt"), "precious too");
  PutFile(At("/mnt/mmc/mmcblk0/d/file"), "x");
  PutFile(At("/mnt/mmc/mmcblk0/d/sub/file2"), "x");
  PutFile(At("/mnt/mmc/mmcblk0/d/empty/.keep"), "");
  ASSERT_EQ(symlink(At("/outside/target.txt").c_str(), At("/mnt/mmc/mmcblk0/d/link").c_str()), 0);
  ASSERT_EQ(symlink(At("/outside/dir").c_str(), At("/mnt/mmc/mmcblk0/d/sub/dirlink").c_str()), 0);

  delete_file("/mnt/mmc/mmcblk0/d");
  // Plain files and emptied folders go, even the one that held a dot file. The links stay, so d
  // and sub are not empty and must stay as well.
  EXPECT_EQ(Entries(At("/mnt/mmc/mmcblk0/d")), (std::vector<std::string>{"link", "sub"}));
  EXPECT_EQ(Entries(At("/mnt/mmc/mmcblk0/d/sub")), std::vector<std::string>{"dirlink"});
  EXPECT_EQ(ReadFileBytes(At("/outside/target.txt")), "precious");
  EXPECT_EQ(ReadFileBytes(At("/outside/dir/inner.txt")), "precious too");

  // A link given as the path itself is left alone too.
  delete_file("/mnt/mmc/mmcblk0/d/sub/dirlink");
  EXPECT_EQ(ReadFileBytes(At("/outside/dir/inner.txt")), "precious too");
  // The link's target is a directory, yet the answer is false: the link itself is examined, so a
  // walk relying on is_dir does not step through it.
  EXPECT_FALSE(is_dir("/mnt/mmc/mmcblk0/d/sub/dirlink"));
  EXPECT_TRUE(is_dir("/mnt/mmc/mmcblk0/d/sub"));
}

TEST_F(RecordSpace, ADayFolderHoldingALinkStopsTheRoundInsteadOfLooping) {
  PutFile(At("/outside/target.txt"), "precious");
  PutFile(At("/mnt/mmc/mmcblk0/2-roof/2024001/f"), "x");
  ASSERT_EQ(symlink(At("/outside/target.txt").c_str(), At("/mnt/mmc/mmcblk0/2-roof/2024001/link").c_str()), 0);
  PutFile(At("/mnt/mmc/mmcblk0/2-roof/2024002/f"), "x");
  SetUser(2, "2-roof", 0, 60, 10, 1);
  // The file f goes but the link keeps 2024001 in place. It would be the oldest folder again on
  // every further try, so the failure has to end the round, and 2024002 is not touched.
  EXPECT_EQ(DeleteOriDir(0, 2), 0);
  EXPECT_EQ(Record_Free_Space_Check(record_.get(), 2), 0);
  EXPECT_EQ(Entries(At("/mnt/mmc/mmcblk0/2-roof/2024001")), std::vector<std::string>{"link"});
  EXPECT_TRUE(IsDirectory(At("/mnt/mmc/mmcblk0/2-roof/2024002")));
  EXPECT_EQ(ReadFileBytes(At("/outside/target.txt")), "precious");
}

TEST(RecordPaths, ChildPathsJoinWithOneSlash) {
  struct Case {
    const char* dir;
    const char* name;
    const char* path;
  };
  const Case cases[] = {{"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"", "b", "/b"}};
  for (const Case& c : cases) {
    // No size is passed to get_file_path, so the caller has to provide room for the whole joined
    // path.
    char out[4096];
    get_file_path(c.dir, c.name, out);
    EXPECT_STREQ(out, c.path);
  }
  EXPECT_TRUE(is_special_dir("."));
  EXPECT_TRUE(is_special_dir(".."));
  EXPECT_FALSE(is_special_dir("..."));
  // Only the two directory entries themselves are special; other names with a leading dot are
  // ordinary ones.
  EXPECT_FALSE(is_special_dir(".x"));
}

int SemaphoreMode() {
  semid_ds ds{};
  semctl(FileDeleteSemaphoreId, 0, IPC_STAT, &ds);
  // The mask keeps the nine permission bits, which is what the 0660 comparison needs.
  return static_cast<int>(ds.sem_perm.mode & 0777);
}

TEST_F(RecordSpace, SemaphoreIsGroupOnlyAndWorksAsALock) {
  Semaphore();
  EXPECT_EQ(SemaphoreMode(), 0660);
  EXPECT_EQ(semctl(FileDeleteSemaphoreId, 0, GETVAL), 1);
  EXPECT_EQ(FileDeleteSemaphore_P(), 0);
  EXPECT_EQ(semctl(FileDeleteSemaphoreId, 0, GETVAL), 0);
  EXPECT_EQ(FileDeleteSemaphore_V(), 0);
  EXPECT_EQ(semctl(FileDeleteSemaphoreId, 0, GETVAL), 1);
  // Kept because the deletion makes the shared id unusable; the old one is needed to ask the
  // kernel whether the set is really gone.
  const int old = FileDeleteSemaphoreId;
  EXPECT_EQ(FileDeleteSemaphoreDelete(), 0);
  EXPECT_EQ(semctl(old, 0, GETVAL), -1) << "removed";
  EXPECT_EQ(FileDeleteSemaphore_P(), -1);
  EXPECT_EQ(FileDeleteSemaphoreDelete(), -1);

  // A set an older build left open to everyone is narrowed.
  ASSERT_NE(semget(kFileDeleteSemaphoreKey, 1, IPC_CREAT | 0666), -1);
  // semget does not alter the mode of a set that already exists, so finding it by key is not
  // enough: the mode must be changed explicitly.
  Semaphore();
  EXPECT_EQ(SemaphoreMode(), 0660);
}

// Waits (bounded) until a process blocks on the semaphore.
bool SomeoneWaits() {
  // 2000 tries of 5 ms bound the wait to about ten seconds, so a child that never blocks fails the
  // test instead of hanging it.
  for (int i = 0; i < 2000; ++i) {
    // GETNCNT counts the processes waiting for the value to rise; here that can be the one child.
    if (semctl(FileDeleteSemaphoreId, 0, GETNCNT) == 1) return true;
    usleep(5000);
  }
  return false;
}

TEST_F(RecordSpace, TwoProcessesCleaningTheRootTakeTurns) {
  for (const char* entry : {"2019001/f", "2019002/f", "2019003/f"})
    PutFile(At(std::string("/mnt/mmc/mmcblk0/") + entry), "x");
  Semaphore();
  // Taken before the fork, so the child is sure to find it held and has to wait.
  ASSERT_EQ(FileDeleteSemaphore_P(), 0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // 9 stands for a failed lock; like any result other than 1 it becomes exit status 1.
    int rc = FileDeleteSemaphore_P() == 0 ? DeletePreOriDir(0) : 9;
    FileDeleteSemaphore_V();
    // _exit leaves at once, so the child neither tears down the shared fixture nor reports test
    // results of its own.
    _exit(rc == 1 ? 0 : 1);
  }
  ASSERT_TRUE(SomeoneWaits());
  EXPECT_EQ(Entries(At("/mnt/mmc/mmcblk0")).size(), 3u) << "the other process waits for its turn";
  // Called with the semaphore held, so DeletePreOriDir leaves locking to its caller; taking it
  // again inside would block for good.
  EXPECT_EQ(DeletePreOriDir(0), 1);
  EXPECT_EQ(FileDeleteSemaphore_V(), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The parent removed 2019001 and the child, once let in, 2019002. Without turns both might have
  // picked the same folder.
  EXPECT_EQ(Entries(At("/mnt/mmc/mmcblk0")), std::vector<std::string>{"2019003"});
  EXPECT_EQ(semctl(FileDeleteSemaphoreId, 0, GETVAL), 1);
}

TEST_F(RecordSpace, AProcessThatDiesHoldingTheSemaphoreGivesItBack) {
  Semaphore();
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  // The child ends without calling FileDeleteSemaphore_V, so nothing but the kernel can give the
  // semaphore back.
  if (child == 0) _exit(FileDeleteSemaphore_P() == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The kernel reverses operations made with SEM_UNDO when a process ends; without that the value
  // would stay 0 and every later clean-up would wait.
  EXPECT_EQ(semctl(FileDeleteSemaphoreId, 0, GETVAL), 1);
}

TEST_F(RecordSpace, GnssCheckNeedsAYearPast2006AFixAndSixSatellites) {
  struct Case {
    int year, fix, satellites, usable;
  };
  // Each failing row breaks one condition alone: the year 2006, five satellites, or a fix status
  // of 0. The last row shows that a status other than 1 counts as a fix too.
  const Case cases[] = {{2006, 1, 12, 0}, {2007, 1, 6, 1}, {2007, 1, 5, 0}, {2007, 0, 12, 0}, {2024, 4, 30, 1}};
  for (const Case& c : cases) {
    SetZda(c.year, 1, 1);
    shared_nmea->Gga.FixStatus = static_cast<uint8_t>(c.fix);
    shared_nmea->Gga.FixSatellite = static_cast<uint16_t>(c.satellites);
    EXPECT_EQ(Record_GnssCheck(), c.usable) << c.year << " fix " << c.fix << " sats " << c.satellites;
  }
}

TEST_F(RecordSpace, ChecksAndStopsActOnTheRecordsOwnUser) {
  record_->cUsrIndex = 2;  // user 3
  // All flags of all five users start at 1, so clearing the wrong user's would be noticed.
  for (int n = 1; n <= 5; ++n) {
    ASSERT_EQ(FirmwareSetCorsRecUsrRecStateFlag(n, 1), 0);
    ASSERT_EQ(FirmwareSetCorsRecUsrRecStart(n, 1), 0);
  }
  Record_Init(record_.get());
  Record_Error_Stop(record_.get());
  for (int n = 1; n <= 5; ++n) {
    EXPECT_EQ(FirmwareReadCorsRecUsrRecStateFlag(n), n == 3 ? 0 : 1) << n;
    EXPECT_EQ(FirmwareReadCorsRecUsrRecStart(n), n == 3 ? 0 : 1) << n;
  }

  struct Case {
    float free;
    int circular, short_of_space;
  };
  // Enough room gives 0 at exactly 50. At 49.5 the result is 1 without circular recording and 2
  // with it, so the caller can tell whether deletion may help.
  const Case cases[] = {{50, 0, 0}, {80, 2, 0}, {49.5f, 0, 1}, {49.5f, 2, 2}};
  for (const Case& c : cases) {
    SetUser(3, "3-r", 0, 100, c.free, c.circular);
    // User 1 has nothing free, so reading the wrong user's figure would turn the rows that expect
    // 0 into failures.
    SetUser(1, "1-r", 0, 100, 0, 0);
    EXPECT_EQ(Record_Free_Space_Check2(record_.get()), c.short_of_space) << c.free << " " << c.circular;
  }
}

TEST_F(RecordSpace, ReopenPushesWhatWasWrittenAndGoesOnAppending) {
  const std::string path = At("/mnt/mmc/mmcblk0/raw.DWX");
  FILE* file = std::fopen(path.c_str(), "a+");
  ASSERT_NE(file, nullptr);
  std::fputs("abc", file);  // still in the stream's buffer
  FILE* reopened = Record_ReopenFile(&file);
  ASSERT_NE(reopened, nullptr);
  // The caller's pointer is updated in place and returned as well; the stream it held before must
  // not be used again.
  EXPECT_EQ(reopened, file);
  // Read by path while the new stream is open, so "abc" must already have left the first stream's
  // buffer.
  EXPECT_EQ(ReadFileBytes(path), "abc");
  std::fputs("def", file);
  std::fclose(file);
  // A reopen that truncated the file would leave "def" alone.
  EXPECT_EQ(ReadFileBytes(path), "abcdef");

  FILE* none = nullptr;
  EXPECT_EQ(Record_ReopenFile(&none), nullptr);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
