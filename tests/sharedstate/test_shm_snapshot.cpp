// The record snapshot object against the segments with their fixed keys, in
// the sandbox's private IPC namespace: refresh() fills the working copies,
// update() writes them back whole, with the start flags as 0 or 1 and only
// the low 16 bits of the tracked-signal set.

#include "shm_snapshot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "sharememory.h"
#include "shm_accessors.h"
#include "shm_raw_view.h"

namespace {

// Reads from the segment by key, past the snapshot's working copies, so the checks see what
// update() really stored.
template <class T>
T RawAt(int key, std::size_t offset) {
  T value;
  const auto bytes = raw_view::Read(key, offset, sizeof value);
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

TEST(ShareMemorySnapshot, RefreshFillsTheWorkingCopiesAndUpdateWritesThemBack) {
  ASSERT_EQ(FirmwareCreatConfigShareMemory(), 0);
  ASSERT_EQ(FirmwareCreatMonitorShareMemory(), 0);
  ASSERT_EQ(FirmwareCreatNmeaInfoShareMemory(), 0);

  // The setters count from 1 and the snapshot's arrays from 0: what is stored here for number 3 is
  // expected in ethUsr[2].
  EthUsr eth{};
  eth.ServerPort = 2101;
  ASSERT_EQ(FirmwareSetCorsEthUsr(&eth, 3), 0);
  // The value 7 is neither 0 nor 1 on purpose: it loads as true, and byte 48 must hold 1 after
  // update().
  ASSERT_EQ(FirmwareSetCorsRecUsrStartRecFlag(4, 7), 0);
  ASSERT_EQ(FirmwareSetCorsRecUsrRecStateFlag(2, 5), 0);
  ASSERT_EQ(FirmwareSetCorsEthLinkState(1), 0);
  ASSERT_EQ(FirmwareSetCorsEthLinkState(3), 0);
  tag_SerialPortConfig com{};
  com.Baudrate = 115200;
  ASSERT_EQ(FirmwareSetCorsCOM(&com, 2), 0);
  NtripCasterUsr caster{};
  caster.CasterPort = 2102;
  ASSERT_EQ(FirmwareSetCorsNtripCasterUsr(&caster, 2), 0);
  // 0x7FFFF has 19 bits set. refresh() keeps the low 16, 0xFFFF; clearing bit 0 gives 0xFFFE, and
  // update() stores that as the whole number, so the upper three bits are gone from the segment
  // too.
  const int32_t track = 0x7FFFF;
  raw_view::Write(3456, 504, &track, sizeof track);

  auto snap = std::make_unique<ShareMemory>();
  snap->refresh();
  EXPECT_EQ(snap->ethUsr[2].ServerPort, 2101);
  EXPECT_TRUE(snap->startRecFlag[3]);
  EXPECT_FALSE(snap->startRecFlag[0]);
  EXPECT_EQ(snap->recStateFlag[1], 5);
  // Links 1 and 3 are bits 0 and 2, hence 0x05; setting bit 7 below makes it 0x85.
  EXPECT_EQ(snap->ethLinkState.to_ulong(), 0x05u);
  EXPECT_EQ(snap->com[1].Baudrate, 115200);
  EXPECT_EQ(snap->caster[1].CasterPort, 2102);
  EXPECT_EQ(snap->sateFreqTrack.to_ulong(), 0xFFFFu);

  snap->startRecFlag[0] = true;
  snap->recStateFlag[4] = 9;
  snap->ethLinkState.set(7);
  snap->com[0].Baudrate = 9600;
  snap->caster[0].CasterPort = 2000;
  snap->sateFreqTrack.reset(0);
  std::strcpy(snap->recUsr[1].RecName, "2-Roof");
  snap->ethUsr[4].LocalPort = 5000;
  snap->nmea.Gga.FixStatus = 4;
  snap->update();

  EXPECT_EQ(RawAt<uint8_t>(4567, 45), 1);
  EXPECT_EQ(RawAt<uint8_t>(4567, 48), 1) << "a start flag goes back as 1, not as the byte it came from";
  EXPECT_EQ(RawAt<uint8_t>(4567, 54), 9);
  EXPECT_EQ(RawAt<uint8_t>(4567, 39), 0x85);
  EXPECT_EQ(RawAt<int32_t>(3456, 10372), 9600);
  // This port was not changed after refresh(), so it shows that update() writes loaded values back
  // intact beside the edited ones.
  EXPECT_EQ(RawAt<int32_t>(3456, 10636), 115200);
  EXPECT_EQ(RawAt<int32_t>(3456, 10284 + 4), 2000);
  EXPECT_EQ(RawAt<int32_t>(3456, 504), 0xFFFE);
  // Seven bytes take in the six characters and their zero byte, which the string constructor needs
  // to stop.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw_view::Read(3456, 508 + 464 + 5, 7).data())), "2-Roof");
  EXPECT_EQ(RawAt<int32_t>(3456, 2828 + 704 * 4 + 76), 5000);
  EXPECT_EQ(RawAt<uint8_t>(2345, 33), 4);
}

}  // namespace
