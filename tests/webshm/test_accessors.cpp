// Every in-place accessor of webshm against a segment the stand-in station
// created: the bytes it reads or writes (offset and width, and nothing
// else), the index it accepts, what it answers for an index it refuses, and
// which semaphore it takes and gives back. Then the accessors that do more
// than copy: recording users, handshake bytes, the account name, the source
// table and the fixed texts.

#include "webshm_accessor_table.h"
#include "webshm_harness.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <cstring>
#include <string>
#include <vector>

using namespace webshm_test;

namespace {

class FieldAccessors : public ::testing::Test {
 protected:
  void SetUp() override { AttachAll(); }

  StationStandin station_;
};

// Changes a snapshot, never shared memory; the checks use it to build the state they expect, while
// Store changes the live segment. The width written is that of T, so callers name the type.
template <typename T>
void Put(Snapshot& s, Seg seg, std::size_t offset, T value) {
  std::memcpy(s.bytes[static_cast<int>(seg)].data() + offset, &value, sizeof value);
}

template <typename T>
void Store(Seg seg, std::size_t offset, T value) {
  std::memcpy(Bytes(seg) + offset, &value, sizeof value);
}

std::vector<uint8_t> Slice(const Snapshot& s, Seg seg, std::size_t offset, std::size_t width) {
  const auto& b = s.bytes[static_cast<int>(seg)];
  return {b.begin() + static_cast<std::ptrdiff_t>(offset), b.begin() + static_cast<std::ptrdiff_t>(offset + width)};
}

// The semaphores of exactly these segments were taken by this process, and
// every semaphore is free again.
void ExpectLocks(const std::vector<Seg>& taken) {
  // A semaphore counts as taken when this process was the last to operate on it. An earlier call
  // would count too, so callers run ForgetSemaphoreUsers before the function under test. The check
  // works both ways: a semaphore that was taken but is not listed also fails.
  for (Seg seg : {Seg::Config, Seg::Monitor, Seg::Nmea}) {
    const bool expected = std::find(taken.begin(), taken.end(), seg) != taken.end();
    EXPECT_EQ(SemLastPid(SemId(seg)) == getpid(), expected) << NameOf(seg) << " semaphore taken";
    EXPECT_EQ(SemValue(SemId(seg)), 1) << NameOf(seg) << " semaphore given back";
  }
}

// Takes a new snapshot and lists where it differs from the expected one. gtest evaluates the
// streamed text only when the check fails, so front() is not reached with an empty list.
void ExpectSegments(const Snapshot& expected) {
  const std::vector<std::string> wrong = Changes(expected, Take());
  EXPECT_TRUE(wrong.empty()) << "unexpected bytes at " << wrong.front() << " and " << wrong.size() - 1 << " more";
}

void Apply(Snapshot& s, const std::vector<SideEffect>& effects) {
  for (const SideEffect& e : effects) Put<uint8_t>(s, e.seg, e.offset, e.value);
}

// The remainder is taken before the addition, so values run from 0xA1 to 0xFD: index 13 gives 0xA1
// + 91 = 0xFC, index 14 gives 0xA1 + 5 = 0xA6. No byte is zero, so a byte that was not copied
// shows.
std::vector<uint8_t> Pattern(std::size_t width) {
  std::vector<uint8_t> bytes(width);
  for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(0xA1 + i * 7 % 93);
  return bytes;
}

constexpr int ReadByteValue = 0xC3;     // above 127: no sign extension wanted
constexpr int WriteByteValue = 0x15A;   // stores 0x5A
constexpr int32_t IntValue = -123456789;
constexpr float FloatValue = 1234.5f;

// The value is stored before the snapshot is taken, so that snapshot is also the state expected
// afterwards: a scalar read may change nothing in the segments.
template <typename Field, typename Result>
void ExpectScalarRead(const Accessor& a, std::size_t offset, Field value, const std::vector<Seg>& locks) {
  Store<Field>(a.seg, offset, value);
  const Snapshot before = Take();
  ForgetSemaphoreUsers();
  EXPECT_EQ(Function<Result (*)()>(a.reader)(), static_cast<Result>(value));
  ExpectLocks(locks);
  ExpectSegments(before);
}

// One reader call on the field at offset (index n for the indexed families).
void CheckReader(const Accessor& a, std::size_t offset, int n, uint32_t seed) {
  const bool refused = offset == Refused;
  // An empty lock list in the table stands for the semaphore of the field's own segment. A refused
  // index must be turned away before any semaphore is taken.
  const std::vector<Seg> locks = refused ? std::vector<Seg>{} : a.readerLocks.empty() ? std::vector<Seg>{a.seg} : a.readerLocks;
  Scribble(seed);
  switch (a.family) {
    case Family::Block:
    case Family::IndexedBlock: {
      const Snapshot before = Take();
      Snapshot expected = before;
      // Side effects are expected in the segment alone. The copy is compared with before, so a
      // reader has to hand out the bytes as they stood ahead of its own changes.
      if (!refused) Apply(expected, a.readerEffects);
      std::vector<uint8_t> dst(a.width + 16, 0);
      ForgetSemaphoreUsers();
      int result;
      if (a.family == Family::Block)
        result = Function<int (*)(void*)>(a.reader)(dst.data());
      else
        result = Function<int (*)(void*, int)>(a.reader)(dst.data(), n);
      EXPECT_EQ(result, refused ? a.refusedRead : a.okResult);
      const std::vector<uint8_t> read(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(a.width));
      if (refused)
        EXPECT_EQ(read, std::vector<uint8_t>(a.width, 0)) << "a refused call leaves the buffer alone";
      else
        EXPECT_EQ(read, Slice(before, a.seg, offset, a.width));
      EXPECT_EQ(std::count(dst.begin() + static_cast<std::ptrdiff_t>(a.width), dst.end(), 0), 16)
          << "written past the field's width";
      ExpectLocks(locks);
      ExpectSegments(expected);
      break;
    }
    case Family::Byte:
    case Family::Request:
    case Family::IndexedByte: {
      if (!refused) Store<uint8_t>(a.seg, offset, ReadByteValue);
      const Snapshot before = Take();
      ForgetSemaphoreUsers();
      const int result = a.family == Family::IndexedByte ? Function<int (*)(int)>(a.reader)(n)
                                                          : Function<int (*)()>(a.reader)();
      // A reader that went through a signed char would answer -61 instead of 195.
      EXPECT_EQ(result, refused ? a.refusedRead : ReadByteValue);
      ExpectLocks(locks);
      ExpectSegments(before);
      break;
    }
    case Family::Int:
      ExpectScalarRead<int32_t, int>(a, offset, IntValue, locks);
      break;
    case Family::Float:
      ExpectScalarRead<float, float>(a, offset, FloatValue, locks);
      break;
    case Family::JavaStart:
      ADD_FAILURE() << "no reader in this family";
  }
}

// One writer call on the field at offset (index n for the indexed families).
void CheckWriter(const Accessor& a, std::size_t offset, int n, uint32_t seed) {
  const bool refused = offset == Refused;
  const std::vector<Seg> locks = refused ? std::vector<Seg>{} : a.writerLocks.empty() ? std::vector<Seg>{a.seg} : a.writerLocks;
  Scribble(seed);
  const Snapshot before = Take();
  Snapshot expected = before;
  // Side effects go in first and the field's own value later, so the field wins where the two
  // overlap.
  if (!refused) Apply(expected, a.writerEffects);
  ForgetSemaphoreUsers();
  int result = -99;
  switch (a.family) {
    case Family::Block:
    case Family::IndexedBlock: {
      const std::vector<uint8_t> src = Pattern(a.width);
      if (a.family == Family::Block)
        result = Function<int (*)(const void*)>(a.writer)(src.data());
      else
        result = Function<int (*)(const void*, int)>(a.writer)(src.data(), n);
      if (!refused)
        std::copy(src.begin(), src.end(), expected.bytes[static_cast<int>(a.seg)].begin() + static_cast<std::ptrdiff_t>(offset));
      break;
    }
    case Family::Byte:
      result = Function<int (*)(int)>(a.writer)(WriteByteValue);
      // Of 0x15A only 0x5A may land in the segment. A wider store would also change the byte
      // behind the field, which ExpectSegments reports.
      Put<uint8_t>(expected, a.seg, offset, WriteByteValue & 0xFF);
      break;
    case Family::IndexedByte:
      result = Function<int (*)(int, int)>(a.writer)(n, WriteByteValue);
      if (!refused) Put<uint8_t>(expected, a.seg, offset, WriteByteValue & 0xFF);
      break;
    case Family::Request:
      result = Function<int (*)()>(a.writer)();
      Put<uint8_t>(expected, a.seg, offset, 1);
      break;
    case Family::Int:
      result = Function<int (*)(int)>(a.writer)(IntValue);
      Put<int32_t>(expected, a.seg, offset, IntValue);
      break;
    case Family::JavaStart:
      // The argument is cut to its low byte, yet the field is four bytes wide: 0x1234 must leave
      // 0x34 with the three upper bytes cleared, not left as scribbled.
      result = Function<int (*)(int)>(a.writer)(0x1234);
      Put<int32_t>(expected, a.seg, offset, 0x34);
      break;
    case Family::Float:
      result = Function<int (*)(float)>(a.writer)(-42.25f);
      Put<float>(expected, a.seg, offset, -42.25f);
      break;
  }
  EXPECT_EQ(result, refused ? a.refusedWrite : a.okResult);
  ExpectLocks(locks);
  ExpectSegments(expected);
}

// Walks the accessor table and checks reader and writer separately; a null name means that
// direction does not exist. Indexed entries run once per listed index, refused ones included, the
// others once at the entry's offset. The seed grows with every check, so each starts from its own
// scribble.
TEST_F(FieldAccessors, EachReadsAndWritesExactlyItsFieldUnderItsSemaphore) {
  uint32_t seed = 1;
  for (const Accessor& a : Accessors()) {
    const bool indexed = a.family == Family::IndexedBlock || a.family == Family::IndexedByte;
    const std::vector<Index> single = {{0, a.offset, nullptr}};
    for (const Index& index : indexed ? a.indexes : single) {
      if (a.reader != nullptr) {
        SCOPED_TRACE(std::string(a.reader) + (indexed ? "(n = " + std::to_string(index.n) + ")" : ""));
        CheckReader(a, index.offset, index.n, ++seed);
      }
      if (a.writer != nullptr) {
        SCOPED_TRACE(std::string(a.writer) + (indexed ? "(n = " + std::to_string(index.n) + ")" : ""));
        CheckWriter(a, index.offset, index.n, ++seed);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Recording users

constexpr std::size_t RecUsrBase = 508;
// Distance from one user to the next in the configuration segment. The offsets below count from
// the start of a user's record, except IntFreeSpace, which counts from the start of the monitor
// segment.
constexpr std::size_t RecUsrSize = 464;
constexpr std::size_t RecName = 5;
constexpr std::size_t RecDevice = 2;
constexpr std::size_t RecMaxSpace = 204;
constexpr std::size_t RecFreeSpace = 208;
constexpr std::size_t IntFreeSpace = 24;  // monitor

// Builds a caller's record over the pattern, so fields not set here, the free space among them,
// hold nonzero bytes. The 17-byte name field is cleared first; a name of 17 characters fills it
// without a terminator, which is why NameIn reads with a bound.
std::vector<uint8_t> RecordWith(const char* name, float maxSpace, uint8_t device) {
  std::vector<uint8_t> rec = Pattern(RecUsrSize);
  std::memset(rec.data() + RecName, 0, 17);
  std::memcpy(rec.data() + RecName, name, std::min<std::size_t>(std::strlen(name), 17));
  std::memcpy(rec.data() + RecMaxSpace, &maxSpace, 4);
  rec[RecDevice] = device;
  return rec;
}

std::string NameIn(const uint8_t* rec) { return std::string(reinterpret_cast<const char*>(rec) + RecName, strnlen(reinterpret_cast<const char*>(rec) + RecName, 17)); }

float FloatIn(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

// Users are numbered from 1: user 1 starts at 508 and user 5 at 508 + 4 * 464 = 2364. With 0 the
// address would lie in front of the first record.
uint8_t* StoredUser(int n) { return Bytes(Seg::Config) + RecUsrBase + RecUsrSize * static_cast<std::size_t>(n - 1); }

// The setter puts the user number and a dash before the name, in the caller's buffer as well as in
// the segment, and the reader strips them from its copy. The prefix counts towards the 16
// characters kept, so 14 remain: ABCDEFGHIJKLMNOPQ of user 3 comes back as ABCDEFGHIJKLMN.
TEST_F(FieldAccessors, StoredRecordingNameCarriesTheUserNumberAndReadsBackWithout) {
  struct Case {
    int n;
    const char* name;
    std::vector<uint8_t> stored;  // the 17 name bytes in the segment
    const char* readBack;
  };
  auto bytes = [](const char* text) {
    std::vector<uint8_t> b(17, 0);
    std::memcpy(b.data(), text, std::strlen(text));
    return b;
  };
  // 2-Base takes indexes 0 to 5 and a zero at index 6 replaces the blank. The digits behind it
  // keep their places, which a comparison as text would miss, so all 17 bytes are compared.
  std::vector<uint8_t> withBlank = bytes("2-Base");
  withBlank[7] = '0';  // the blank after "Base" ends the name; "01" stays behind it
  withBlank[8] = '1';
  const Case cases[] = {
      {1, "Site", bytes("1-Site"), "Site"},
      {2, "Base 01", withBlank, "Base"},
      {5, "ABCDEFGHIJKLMN", bytes("5-ABCDEFGHIJKLMN"), "ABCDEFGHIJKLMN"},   // 16 characters: all kept
      {3, "ABCDEFGHIJKLMNOPQ", bytes("3-ABCDEFGHIJKLMN"), "ABCDEFGHIJKLMN"},  // cut to 16
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> rec = RecordWith(c.name, 500.0f, 0);
    ASSERT_EQ(WEBSHM(WebSetCorsRecUsr)(rec.data(), c.n), 0);
    EXPECT_EQ(std::vector<uint8_t>(rec.begin() + RecName, rec.begin() + RecName + 17), c.stored) << "caller's copy";
    EXPECT_EQ(std::vector<uint8_t>(StoredUser(c.n) + RecName, StoredUser(c.n) + RecName + 17), c.stored);

    std::vector<uint8_t> read(RecUsrSize, 0);
    ASSERT_EQ(WEBSHM(FirmwareReadCorsRecUsrConfig)(read.data(), c.n), 0);
    EXPECT_EQ(NameIn(read.data()), c.readBack);
    EXPECT_EQ(std::vector<uint8_t>(StoredUser(c.n) + RecName, StoredUser(c.n) + RecName + 17), c.stored)
        << "the segment keeps the prefix";
    // Everything but the name is the stored block.
    EXPECT_TRUE(std::equal(read.begin() + RecName + 17, read.end(), StoredUser(c.n) + RecName + 17));
  }
}

// The limit must be above 150, as 150 itself is refused, and user numbers run from 1 to 5. The
// caller's buffer is changed even by a call that stores nothing. The reader refuses the same user
// numbers with -1 instead of -2.
TEST_F(FieldAccessors, RecordingUserIsRefusedAfterItsNameWasPrefixed) {
  struct Case {
    const char* why;
    int n;
    float maxSpace;
    const char* callerName;  // what the caller gets back
  };
  const Case cases[] = {
      {"limit of 150 MiB", 1, 150.0f, "1-Old"},
      {"limit below 150 MiB", 2, 20.0f, "2-Old"},
      {"user 0", 0, 500.0f, "0-Old"},
      {"user 6", 6, 500.0f, "6-Old"},
      {"user -1", -1, 500.0f, "-1-Old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Scribble(7);
    const Snapshot before = Take();
    std::vector<uint8_t> rec = RecordWith("Old", c.maxSpace, 0);
    EXPECT_EQ(WEBSHM(WebSetCorsRecUsr)(rec.data(), c.n), -2);
    EXPECT_EQ(NameIn(rec.data()), c.callerName);
    ExpectSegments(before);
  }
  std::vector<uint8_t> dst(RecUsrSize, 0);
  for (int n : {0, 6, -1}) EXPECT_EQ(WEBSHM(FirmwareReadCorsRecUsrConfig)(dst.data(), n), -1) << n;
  EXPECT_EQ(dst, std::vector<uint8_t>(RecUsrSize, 0));
}

// The new free space is the stored one plus the change of the limit, with the fraction of the
// change dropped and the result held at zero or above. From 200 to 350.5 adds 150 to 80 and gives
// 230; from 400 to 310 takes 90 from 120 and leaves 30; from 400 to 200 would give -150 and
// becomes 0. A stored limit that is not a number counts as no change.
TEST_F(FieldAccessors, RecordingUserFreeSpaceFollowsItsLimit) {
  struct Case {
    const char* why;
    float storedMax, storedFree, newMax, expectedFree;
  };
  const Case cases[] = {
      {"raised by 150.5: the whole 150 added", 200.0f, 80.0f, 350.5f, 230.0f},
      {"unchanged", 300.0f, 80.0f, 300.0f, 80.0f},
      {"lowered by less than the free space", 400.0f, 120.0f, 310.0f, 30.0f},
      {"lowered by more than the free space", 400.0f, 50.0f, 200.0f, 0.0f},
      {"lowered by exactly the free space", 400.0f, 50.0f, 350.0f, 0.0f},
      {"stored limit is garbage", std::numeric_limits<float>::quiet_NaN(), 70.0f, 200.0f, 70.0f},
      {"stored limit is huge", 1e20f, 70.0f, 200.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The old values are written straight into the segment in every round, because the setter
    // replaces both the limit and the free space of user 4.
    std::memcpy(StoredUser(4) + RecMaxSpace, &c.storedMax, 4);
    std::memcpy(StoredUser(4) + RecFreeSpace, &c.storedFree, 4);
    std::vector<uint8_t> rec = RecordWith("Roof", c.newMax, 1);
    ForgetSemaphoreUsers();
    ASSERT_EQ(WEBSHM(WebSetCorsRecUsr)(rec.data(), 4), 0);
    ExpectLocks({Seg::Monitor, Seg::Config});
    EXPECT_EQ(FloatIn(rec.data() + RecFreeSpace), c.expectedFree) << "caller's copy";
    EXPECT_TRUE(std::equal(rec.begin(), rec.end(), StoredUser(4))) << "the caller's whole block is stored";
  }
}

// User 2 and a limit of 500 are acceptable, so device 2 is the sole reason for the refusal. The
// tests that store successfully use devices 0 and 1.
TEST_F(FieldAccessors, RecordingUserOnAnUnknownDeviceIsRefusedAndNotStored) {
  Scribble(3);
  std::vector<uint8_t> rec = RecordWith("Disk", 500.0f, 2);
  const Snapshot before = Take();
  EXPECT_EQ(WEBSHM(WebSetCorsRecUsr)(rec.data(), 2), -2);
  EXPECT_EQ(NameIn(rec.data()), "2-Disk");
  ExpectSegments(before);
}

// The threshold is exclusive: 399 prints the warning and 400 does not. A warning does not stop the
// store, so both calls answer 0.
TEST_F(FieldAccessors, RecordingUserWarnsWhenTheCardRunsLow) {
  for (float freeSpace : {399.0f, 400.0f}) {
    Store<float>(Seg::Monitor, IntFreeSpace, freeSpace);
    std::vector<uint8_t> rec = RecordWith("Low", 500.0f, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(WEBSHM(WebSetCorsRecUsr)(rec.data(), 3), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    if (freeSpace < 400.0f)
      EXPECT_EQ(out, "RecUsr3:IntFreeSpace < 400MB!\r\n");
    else
      EXPECT_EQ(out, "");
  }
}

// ---------------------------------------------------------------------------
// Handshake bytes 37 and 38 of the monitor record

TEST_F(FieldAccessors, MonitorCopyMarksTheCopyAndClearsByte38OfTheSegment) {
  Scribble(11);
  // 0x55 differs from the mark 1, so a reader that marked the segment as well as the copy would be
  // noticed.
  Store<uint8_t>(Seg::Monitor, 37, 0x55);
  const Snapshot before = Take();
  std::vector<uint8_t> dst(MonitorShareMemory_Size, 0);
  ForgetSemaphoreUsers();
  ASSERT_EQ(WEBSHM(WebReadCorsMonitorPara)(dst.data()), 0);
  ExpectLocks({Seg::Monitor});

  std::vector<uint8_t> expectedCopy = before.bytes[1];
  expectedCopy[37] = 1;
  EXPECT_EQ(dst, expectedCopy);
  Snapshot expected = before;
  Put<uint8_t>(expected, Seg::Monitor, 38, 0);
  ExpectSegments(expected);  // byte 37 of the segment stays 0x55
}

// ---------------------------------------------------------------------------
// Texts

TEST_F(FieldAccessors, AccountNameIsCutTo15CharactersAndLeavesNothingOfALongerOne) {
  constexpr std::size_t UsrAccount = 12964;
  ASSERT_EQ(WEBSHM(WebSetCorsUsrAccount)("abcdefghijklmnopqrst"), 0);
  // The length is given explicitly because the text contains zero bytes. Fifteen characters and
  // one zero fill the 16 bytes; after the second, shorter name any letter left from the first
  // would show behind root.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Bytes(Seg::Monitor) + UsrAccount), 16),
            std::string("abcdefghijklmno\0", 16));
  ASSERT_EQ(WEBSHM(WebSetCorsUsrAccount)("root"), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Bytes(Seg::Monitor) + UsrAccount), 16),
            std::string("root\0\0\0\0\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(Bytes(Seg::Monitor)[UsrAccount + 16], Take().bytes[1][UsrAccount + 16]);
}

TEST_F(FieldAccessors, SourceTableIsCopiedWholeAndItsFirstLinePrinted) {
  constexpr std::size_t SourceTable = 124;
  Scribble(5);
  uint8_t* table = Bytes(Seg::Monitor) + SourceTable;
  // With no zero byte in the first 64, printing has to stop by width; otherwise SECOND would
  // follow in the output.
  std::memset(table, 'M', 64);  // a first line that fills its width: no zero byte
  std::memcpy(table + 64, "SECOND", 7);
  std::vector<uint8_t> dst(12800 + 8, 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(WEBSHM(WebReadNtripSourceTable)(dst.data()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "SourceTable:" + std::string(64, 'M') + "\r\n");
  EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + 12800, table));
  EXPECT_EQ(std::count(dst.begin() + 12800, dst.end(), 0), 8);
}

TEST_F(FieldAccessors, ReportLinesOfSaveRequestAndNtripUpload) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(WEBSHM(WebSetCorsConfigSave)(), 0);
  std::vector<uint8_t> upload = Pattern(760);
  // The printed number comes from the first byte of the record, not from the index: index 4 with 3
  // in that byte reports ntripserver-3.
  upload[0] = 3;
  ASSERT_EQ(WEBSHM(WebSetCorsNtripServerUsr)(upload.data(), 4), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WebSetCorsConfigSave-----------1\r\n"
            "\r\nSet ntripserver-3 config\r\n");
}

TEST_F(FieldAccessors, FixedTextsComeWithoutTerminatorAndWithoutLocking) {
  struct Case {
    const char* function;
    std::string text;
    std::string printed;
  };
  const Case cases[] = {
      {"WebReadCorsNtripAccessPoint", "pluto", ""},
      {"WebReadCorsFirmwareFilePath", "/brimlab/test/T820Pro", "FirmwareFilePath:/brimlab/test/T820Pro\r\n"},
      {"WebReadCorsMMCFilePath", "/mnt/mmc/mmcblk0/", "MMCFilePath:/mnt/mmc/mmcblk0/\r\n"},
      {"WebReadCorsUsbFilePath", "/mnt/usb/", "UsbFilePath:/mnt/usb/\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    // The filler shows where the function stops writing. As no zero byte follows the text, a
    // caller must clear the buffer beforehand or know the length.
    std::vector<char> dst(64, '#');
    ForgetSemaphoreUsers();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Function<int (*)(void*)>(c.function)(dst.data()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(std::string(dst.data(), c.text.size()), c.text);
    EXPECT_EQ(dst[c.text.size()], '#') << "no terminator written";
    ExpectLocks({});
  }
}

}  // namespace
