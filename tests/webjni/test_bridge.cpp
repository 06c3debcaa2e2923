// The bridge object against real segments that the stand-in station of the
// webshm tests creates (private IPC namespace; webshm.so bound at its
// delivered path): a form write sends back only what it stored, under the
// configuration semaphore, keeps whatever the station wrote meanwhile, never
// writes the NMEA record and raises the save request.

#include "jnishm.h"
#include "station_fixture.h"
#include "webshm_harness.h"

#include <gtest/gtest.h>

#include <sys/sem.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

using webshm_test::Changes;
using webshm_test::Take;

namespace {

constexpr std::size_t Channel(int i) { return 2828 + 704 * static_cast<std::size_t>(i); }

std::vector<uint8_t> Le32(int32_t v) {
  std::vector<uint8_t> bytes(4);
  std::memcpy(bytes.data(), &v, 4);
  return bytes;
}

int32_t Int(const std::vector<uint8_t>& bytes, std::size_t offset) {
  int32_t v;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

std::set<std::string> Bytes(const char* seg, std::size_t from, std::size_t size) {
  std::set<std::string> bytes;
  for (std::size_t i = 0; i < size; ++i) bytes.insert(std::string(seg) + "+" + std::to_string(from + i));
  return bytes;
}

class Bridge : public webjni_test::AtTheStation {};

TEST_F(Bridge, ARefreshAndWriteBackWithoutStoresChangesNothing) {
  const auto before = Take();
  sv._ReadShm();
  sv._WriteShm();
  EXPECT_TRUE(Changes(before, Take()).empty());
  EXPECT_EQ(sv.Sett("wifi-list", ""), 1);  // a form without fields still asks for a save
  EXPECT_EQ(Changes(before, Take()), std::vector<std::string>{"monitor+36"});
}

TEST_F(Bridge, AFormWriteChangesOnlyItsFieldsAndRaisesTheSaveRequest) {
  const auto before = Take();
  EXPECT_EQ(sv.Set("Ethi # EthServerPort # EthServerIP", "3#2101#host"), 1);
  std::set<std::string> allowed = Bytes("config", Channel(2) + 8, 4 + 64);
  allowed.insert("monitor+36");
  for (const std::string& change : Changes(before, Take())) EXPECT_EQ(allowed.count(change), 1u) << change;
  const std::vector<uint8_t> record = station.Get("c.EthUsr[2]");
  EXPECT_EQ(Int(record, 8), 2101);
  EXPECT_STREQ(reinterpret_cast<const char*>(record.data() + 12), "host");
  EXPECT_EQ(station.Get("m.ConfigIsSave"), std::vector<uint8_t>{1});
}

TEST_F(Bridge, WhatTheStationWritesBetweenRefreshAndWriteBackStays) {
  sv._ReadShm();
  // The station answers a request, opens a channel and rewrites channel 1.
  station.Set("m.StationState", {2});
  station.Set("m.EthLinkState", {0x15});
  std::vector<uint8_t> first = station.Get("c.EthUsr[0]");
  first[1] = 0x77;
  station.Set("c.EthUsr[0]", first);
  const auto before = Take();
  sv._Set("Ethi # EthServerPort", "3#2101");
  sv._WriteShm();
  EXPECT_EQ(Changes(before, Take()), std::vector<std::string>(
                                         {"config+4244", "config+4245", "config+4246", "config+4247"}));
  EXPECT_EQ(station.Get("m.StationState"), std::vector<uint8_t>{2});
  EXPECT_EQ(station.Get("m.EthLinkState"), std::vector<uint8_t>{0x15});
  EXPECT_EQ(station.Get("c.EthUsr[0]"), first);
}

TEST_F(Bridge, AValueEqualToTheOneReadStillReachesTheStation) {
  sv.Set("Ethi # EthServerPort", "3#2101");
  sv._ReadShm();  // reads 2101
  std::vector<uint8_t> record = station.Get("c.EthUsr[2]");
  const std::vector<uint8_t> other = Le32(9);
  std::copy(other.begin(), other.end(), record.begin() + 8);
  station.Set("c.EthUsr[2]", record);  // the station changes it meanwhile
  sv._Set("Ethi # EthServerPort", "3#2101");
  sv._WriteShm();
  EXPECT_EQ(Int(station.Get("c.EthUsr[2]"), 8), 2101);
}

TEST_F(Bridge, ALinkBitStoredKeepsTheStationsOtherBits) {
  station.Set("m.EthLinkState", {0x01});
  sv._ReadShm();
  station.Set("m.EthLinkState", {0x05});  // the station opens channel 3
  sv._Set("Ethi # EthLinkState # Ethi # EthLinkState", "1#0#2#1");
  sv._WriteShm();
  EXPECT_EQ(station.Get("m.EthLinkState"), std::vector<uint8_t>{0x06});
}

TEST_F(Bridge, TheNmeaRecordIsNeverWritten) {
  const auto before = Take();
  sv._ReadShm();
  std::memset(&sv.NmeaCopy, 0, sizeof sv.NmeaCopy);
  sv.Stored(webjni::Seg::Nmea, 0, sizeof sv.NmeaCopy);
  sv._WriteShm();
  EXPECT_TRUE(Changes(before, Take()).empty());
}

TEST_F(Bridge, TheWriteBackWaitsForTheConfigurationSemaphore) {
  const int semid = webshm_test::SemId(webshm_test::Seg::Config);
  sv._ReadShm();
  sv._Set("Ethi # EthServerPort", "2#4321");
  sembuf take{0, -1, SEM_UNDO};
  ASSERT_EQ(semop(semid, &take, 1), 0);  // another web-side access holds it
  std::thread writer([&] { sv._WriteShm(); });
  EXPECT_TRUE(webshm_test::WaitFor([&] { return webshm_test::SemWaiters(semid) == 1; }));
  const std::vector<uint8_t> meanwhile = station.Get("c");
  EXPECT_NE(Int(meanwhile, Channel(1) + 8), 4321);
  sembuf give{0, 1, SEM_UNDO};
  ASSERT_EQ(semop(semid, &give, 1), 0);
  writer.join();
  EXPECT_EQ(Int(station.Get("c"), Channel(1) + 8), 4321);
  EXPECT_EQ(webshm_test::SemValue(semid), 1);
}

}  // namespace
