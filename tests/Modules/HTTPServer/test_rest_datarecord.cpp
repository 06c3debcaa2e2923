// The recording channels' endpoints over real HTTP: five channels over a
// temporary storage root, channel 1 holding files it recorded from board
// frames; settings read and changed (the storage pool and the web side's
// record are the test's own), file lists in both forms, downloads compared
// byte for byte (a large one with curl and cmp while the station's
// resident memory is watched), and names that try to leave the folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CapacityAllocator.h"
#include "DataRecord.h"
#include "FileTree.h"
#include "FilterClock.h"
#include "GNSSFrames.h"
#include "GNSS_Filter_Preset.h"
#include "GNSS_Message_Name.h"
#include "GNSS_Module.h"
#include "LogCapture.h"
#include "ReceiverFrames.h"
#include "RestClient.h"
#include "T820Pro_HTTPServer.h"
#include "TempConfigFile.h"
#include "TestSupport.h"
#include "Vandra_AsyncStream_Signal.h"
#include "Vandra_JSON.h"
#include "Vandra_Sysroot.h"
#include "Vandra_Units.h"

using namespace Vandra_Module;
using namespace rest_test;
using namespace station_test;
using Vandra::JSON;

namespace {

const std::string kGet = "/T820ProAPI/DataRecord/Get";
const std::string kSet = "/T820ProAPI/DataRecord/Set";
const std::string kList = "/T820ProAPI/DataRecord/GetFileList";
const std::string kAppList = "/T820ProAPI/app/v1/DataRecord/GetFileList";
const std::string kContent = "/T820ProAPI/DataRecord/GetFileContent";
// Channel 1's file of 08:00 on 2026-09-27 (GPS week 2438, day 270).
const std::string kRecorded = "/2026270/RTCM/PemuGnss2700800.rtcm";

std::string BestXyz(int minute, int second) {
  return NovatelFrame(241, 2438, ((8 * 60 + minute) * 60 + second) * 1000,
                      BestXyzBody(-2267749.0, 5009154.0, 3221290.5));
}

// A Set body for channel `index` with the given file type; `extra` adds
// members (",\"GPGGA\": 1").
std::string SetBody(int index, int fileType, const std::string& extra = "", const std::string& name = "Rec",
                    const std::string& sizeMB = "1073") {
  return "{\"Index\": " + std::to_string(index) + ", \"MaxSize_MB\": " + sizeMB +
         ", \"Enable\": false, \"RecordName\": \"" + name + "\", \"fileType\": " + std::to_string(fileType) +
         ", \"schedule\": {\"scheduleType\": 0, \"File_Interval\": 60, \"startTime\": 0, \"duration_s\": 60, "
         "\"startTime_in_day_s\": 0}" +
         extra + "}";
}

std::string ContentBody(int index, const std::string& name) {
  JSON body(JSON::Object);
  body["RecordIndex"] = index;
  body["FileName"] = name;
  return body.dumpMinify();
}

std::vector<JSON> Items(const JSON& array) { return std::vector<JSON>(array.begin(), array.end()); }

bool HasKey(const JSON& object, const std::string& key) {
  for (const auto& m : object.Members())
    if (m.first == key) return true;
  return false;
}

// Resident memory of this process in KiB, read without allocating (the
// sanitizers keep freed blocks a while, which would count).
long ResidentKiB() {
  char text[128] = {};
  const int fd = open("/proc/self/statm", O_RDONLY);
  if (fd < 0) return -1;
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  long size = 0, resident = 0;
  if (n <= 0 || std::sscanf(text, "%ld %ld", &size, &resident) != 2) return -1;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

class RecordApi : public ::testing::Test {
 protected:
  RecordApi() { std::ofstream(config.path()) << "{\"HTTPServer\": {\"AccessKey\": \"" << kKey << "\"}}\n"; }

  void SetUp() override {
    Vandra::AsyncStream::Signal::Block();
    Vandra::Sysroot() = root.path();
    GNSS_Message_Type::Init();
    gnss.MessagePublisher.Subscribe([this](GNSS_Message* m) { gnss.GNSS_Message_Callback(m); });
    ArriveOnTheirOwnTime(gnss);  // the test feeds the board's seconds in a blink
    for (int i = 1; i <= 5; ++i) {
      channels.emplace_back(new T820Pro_DataRecord(i, &gnss));
      ASSERT_EQ(channels.back()->Init("", 0, 0, 0), 0);
      list.push_back(channels.back().get());
    }
    api.bridge.RecordChannel = [this](T820Pro_DataRecord* c) { mirrored.push_back(c->index); };
    api.Init(&gnss, nullptr, nullptr, &list, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(api.server.isListening());
  }
  void TearDown() override {
    api.server.close();
    Vandra::Sysroot().clear();
  }

  // Channel 1 records five seconds of positions into its 08:00 file and
  // closes it.
  std::string Record() {
    T820Pro_DataRecord& c = *list[0];
    c.filter = GNSSMessage_Filter::Prase(JSON::Parse("{\"list\":[{\"ID\":\"BESTXYZ.B\",\"interval\":1}]}"));
    c.Enable = true;
    c.Change();
    std::string bytes;
    for (int s = 0; s < 5; ++s) {
      bytes += BestXyz(0, s);
      Feed(BestXyz(0, s));
    }
    Feed(BestXyz(1, 0));
    return bytes;
  }
  void Feed(const std::string& bytes) {
    for (char ch : bytes) gnss.Decode_Optimized(static_cast<unsigned char>(ch));
  }

  Answer Ask(const std::string& request) {
    if (!client) client = std::make_unique<Client>();
    return client->Ask(request);
  }
  Answer Post(const std::string& path, const std::string& body) { return Ask(Request("POST", path, kKey, body)); }
  std::vector<JSON> Channels() { return Items(JSON::Parse(Post(kGet, "").body)); }

  TempConfigFile config;
  TempDir root{"rest-record"};
  GNSS_Module gnss;
  std::vector<std::unique_ptr<T820Pro_DataRecord>> channels;
  std::vector<T820Pro_DataRecord*> list;
  T820Pro_HTTPServerModule api;
  std::vector<int> mirrored;
  std::unique_ptr<Client> client;
};

TEST_F(RecordApi, GetShowsEveryChannelInOrderWithTheFixedPushObject) {
  list[2]->FTPPut.Username = "station";
  list[2]->FTPPut.Password = "secret";
  const Answer a = Post(kGet, "");
  EXPECT_EQ(a.head, Head("200 OK", 'm', a.body.size(), JsonType(a)));
  EXPECT_EQ(a.body.find("secret"), std::string::npos);
  std::vector<JSON> all = Items(JSON::Parse(a.body));
  ASSERT_EQ(all.size(), 5u);
  const std::string ftp = "{\"Enable\" : false,\"IP\" : \"127.0.0.1\",\"Port\" : 21,\"Username\" : "
                          "\"Username\",\"Password\" : \"Password\",\"RemotePath\" : \"/\"}";
  for (int i = 0; i < 5; ++i) {
    JSON one = all[i];
    EXPECT_EQ(one["Index"].To<int>(), i + 1);
    EXPECT_EQ(one["FTPPut"].dumpMinify(), ftp);
    // The default size limit of 1,073,741,824 bytes in whole megabytes; a
    // start time at the epoch, 8 hours behind.
    EXPECT_EQ(one["MaxSize_MB"].To<int64_t>(), 1073);
    EXPECT_EQ(one["schedule"]["startTime"].To<int64_t>(), -28800);
  }
  // Members in their order, the RTCM 3 stream's among them.
  const std::vector<std::string> order = {"Index", "Enable", "RecordName", "fileType", "schedule", "MaxSize_MB",
                                          "DataStreamType", "Msm", "MsmInterval", "EpochInterval", "BaseInterval",
                                          "FTPPut"};
  std::vector<std::string> keys;
  for (const auto& m : all[0].Members()) keys.push_back(m.first);
  EXPECT_EQ(keys, order);
}

// Each channel as Get shows it, written back unchanged, is taken and
// changes nothing, its filter included; the fixed push object does not
// reach the channel's own push settings, and a channel that records goes
// on in its open file. Filters made by the web side's record name no
// stream kind (Get shows the kind of the file type) and hold messages the
// members can't name.
TEST_F(RecordApi, WhatGetShowsSetTakesBackUnchanged) {
  T820Pro_DataRecord& recording = *list[0];
  recording.filter.Describe = JSON::Parse(R"({"Msm": 4, "MsmInterval": 1, "EpochInterval": 5, "BaseInterval": 60})");
  recording.filter.want(GNSS_Message_Name::RTCM3(1114), 1.0);
  recording.Enable = true;
  recording.Change();
  Feed(BestXyz(0, 0));  // the clock, and the file of 08:00
  ASSERT_NE(recording.recordTime, Vandra::TimePoint());
  list[1]->fileType = DataRecord::NMEA;
  list[1]->filter = GNSSMessage_Filter::Prase(
      JSON::Parse("{\"list\":[{\"ID\":\"GPGGA\",\"interval\":1},{\"ID\":\"GPRMC\",\"interval\":1}]}"));
  list[2]->FTPPut.Password = "secret";
  list[2]->FTPPut.Username = "station";
  // A type the web side's record may give a channel.
  list[3]->fileType = static_cast<DataRecord::FileType>(11);
  // Names the web side's record could hold, longer than a Set may give.
  list[4]->fileType = DataRecord::RINEX;
  list[4]->filter = GNSS_Filter_Preset::DWX(1, 30);
  list[4]->filter.Describe = JSON::Parse(R"({"RangecmpInterval": 1, "RawEpochInterval": 30})");
  list[4]->Observer_Name = std::string(25, 'o');
  const std::string before = Post(kGet, "").body;
  std::vector<std::string> filters;
  for (T820Pro_DataRecord* c : list) filters.push_back(c->filter.toJSON().dumpMinify());
  std::vector<JSON> shown = Channels();
  EXPECT_EQ(shown[0]["DataStreamType"].dumpMinify(), "\"RTCM3\"");
  EXPECT_EQ(shown[4]["DataStreamType"].dumpMinify(), "\"DWX\"");
  LogCapture log;
  for (const JSON& one : shown) {
    SCOPED_TRACE(one.dumpMinify());
    const Answer a = Post(kSet, one.dumpMinify());
    EXPECT_EQ(a.head, Head("200 OK", 'o', a.body.size(), JsonType(a)));
    EXPECT_EQ(a.body, "{\n  \"Result\" : true\n}");
  }
  EXPECT_EQ(Post(kGet, "").body, before);
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i]->filter.toJSON().dumpMinify(), filters[i]) << i;
  EXPECT_FALSE(log.Contains("FileRecorder Open"));
  EXPECT_NE(recording.recordTime, Vandra::TimePoint());
  EXPECT_EQ(list[2]->FTPPut.Password, "secret");
  EXPECT_EQ(list[2]->FTPPut.Username, "station");
}

TEST_F(RecordApi, SetStoresTheChannelSavesItAndMirrorsIt) {
  const std::string body = SetBody(2, 6, ",\"RangecmpInterval\": 1, \"RawEpochInterval\": 30, \"Observer_Name\": "
                                         "\"ops\", \"Agency_Name\": \"survey\", \"rinexVersion\": 0",
                                   "Daily_2", "1073");
  const Answer a = Post(kSet, body);
  EXPECT_EQ(a.head, Head("200 OK", 'o', a.body.size(), JsonType(a)));
  EXPECT_EQ(a.body, "{\n  \"Result\" : true\n}");
  T820Pro_DataRecord& c = *list[1];
  EXPECT_EQ(c.MaxSize, 1073000000);
  EXPECT_EQ(c.schedule.startTime.Timestamp(), 28800);
  EXPECT_EQ(c.fileType, DataRecord::RINEX);
  EXPECT_EQ(c.rinexVersion, RinexConvert::RINEX_2_10);
  EXPECT_EQ(c.Observer_Name, "ops");
  EXPECT_EQ(c.Path, Vandra::SysPath("/mnt/mmc/mmcblk0/2-Daily_2"));
  EXPECT_EQ(mirrored, std::vector<int>{2});
  EXPECT_NE(ReadFileBytes(config.path()).find("\"Daily_2\""), std::string::npos);

  JSON two = Channels()[1];
  EXPECT_EQ(two["MaxSize_MB"].To<int64_t>(), 1073);
  EXPECT_EQ(two["schedule"]["startTime"].To<int64_t>(), 0);
  EXPECT_EQ(two["RangecmpInterval"].To<double>(), 1.0);
  EXPECT_EQ(two["RawEpochInterval"].To<double>(), 30.0);
  EXPECT_EQ(two["Agency_Name"].To<std::string>(), "survey");
  EXPECT_EQ(two["rinexVersion"].To<int>(), 0);
}

TEST_F(RecordApi, TheFileTypeDecidesTheNewFilter) {
  const GNSSMessage_Filter before = list[0]->filter;
  ASSERT_FALSE(before.wanted().empty());
  struct Case {
    int fileType;
    std::string extra;
    std::vector<std::string> filter;  // "NAME=interval"; empty: the one before
    std::string shown;                // the stream members a Get then shows
  };
  const std::vector<Case> cases = {
      {8, ",\"GPGGA\": 1", {"GPGGA=1"}, "{\"GPGGA\" : 1}"},
      {8, ",\"GPZDA\": 5, \"GPVAM\": 2, \"GPGGA\": null", {"GPVAM=2", "GPZDA=5"}, "{\"GPZDA\" : 5,\"GPVAM\" : 2}"},
      {14, ",\"DWZ\": 1", {"RTCM4078=1"}, "{\"DWZ\" : 1}"},
      {3, "", {}, "{}"},
      {12, "", {}, "{}"},
      {13, "", {}, "{}"},
  };
  const char* stream[] = {"GPGGA", "GPZDA", "GPLVM", "GPLDM", "GPVAM", "DWZ", "DataStreamType"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileType);
    list[0]->filter = before;
    ASSERT_EQ(JSON::Parse(Post(kSet, SetBody(1, c.fileType, c.extra)).body)["Result"].To<bool>(), true);
    std::vector<std::string> filter;
    for (const auto& entry : list[0]->filter.wanted())
      filter.push_back(entry.first.name + "=" + Vandra::JSON(entry.second).dumpMinify());
    if (c.filter.empty()) EXPECT_EQ(list[0]->filter.toJSON().dumpMinify(), before.toJSON().dumpMinify());
    else EXPECT_EQ(filter, c.filter);
    JSON one = Channels()[0];
    JSON shown(JSON::Object);
    for (const char* key : stream)
      if (HasKey(one, key)) shown[key] = one[key];
    EXPECT_EQ(shown.dumpMinify(), c.shown);
  }
  // A recording of message 4078's kind whose filter lacks it shows 0.
  list[0]->filter = before;
  EXPECT_EQ(Channels()[0]["DWZ"].To<double>(), 0.0);
}

TEST_F(RecordApi, ARecordNameOutsideTheRuleIsRefusedAndChangesNothingButIsStillMirrored) {
  ASSERT_EQ(JSON::Parse(Post(kSet, SetBody(3, 7, ",\"Msm\": 4, \"MsmInterval\": 1, \"EpochInterval\": 5, "
                                                 "\"BaseInterval\": 10", "Fourteen_bytes")).body)["Result"]
                .To<bool>(),
            true);
  EXPECT_EQ(list[2]->RecordName, "Fourteen_bytes");
  const std::string saved = ReadFileBytes(config.path());
  for (const std::string name : {"Fifteen__bytes_", "a/b", "..", ".", "", "sp ace"}) {
    SCOPED_TRACE(name);
    mirrored.clear();
    const Answer a = Post(kSet, SetBody(3, 8, ",\"GPGGA\": 1", name, "5"));
    EXPECT_EQ(a.head, Head("400 Bad Request", 'o', a.body.size(), JsonType(a)));
    JSON reply = JSON::Parse(a.body);
    EXPECT_FALSE(reply["Result"].To<bool>());
    EXPECT_NE(reply["Reason"].To<std::string>().find("\"RecordName\" must be 1 to 14"), std::string::npos);
    EXPECT_EQ(list[2]->RecordName, "Fourteen_bytes");
    EXPECT_EQ(list[2]->fileType, DataRecord::RTCM3);
    EXPECT_EQ(list[2]->MaxSize, 1073000000);
    EXPECT_EQ(ReadFileBytes(config.path()), saved);
    EXPECT_EQ(mirrored, std::vector<int>{3});
  }
}

TEST_F(RecordApi, MalformedSetsAreRefusedWithNothingChanged) {
  const std::string schedule =
      "\"schedule\": {\"scheduleType\": 0, \"File_Interval\": 60, \"startTime\": 0, \"duration_s\": 60, "
      "\"startTime_in_day_s\": 0}";
  const std::vector<std::string> bodies = {
      "not json",
      "{\"MaxSize_MB\": 1, \"Enable\": true, \"RecordName\": \"R\", \"fileType\": 3, " + schedule + "}",
      SetBody(0, 3),
      SetBody(6, 3),
      "{\"Index\": \"1\", \"MaxSize_MB\": 1, \"Enable\": true, \"RecordName\": \"R\", \"fileType\": 3, " + schedule +
          "}",
      "{\"Index\": 1, \"Enable\": true, \"RecordName\": \"R\", \"fileType\": 3, " + schedule + "}",
      SetBody(1, 3, "", "R", "-1"),
      SetBody(1, 3, "", "R", "1e300"),
      SetBody(1, 3, "", "R", "\"5\""),
      SetBody(1, 3, "", "R", "10000000000000"),
      "{\"Index\": 1, \"MaxSize_MB\": 1, \"Enable\": 1, \"RecordName\": \"R\", \"fileType\": 3, " + schedule + "}",
      "{\"Index\": 1, \"MaxSize_MB\": 1, \"Enable\": true, \"RecordName\": 5, \"fileType\": 3, " + schedule + "}",
      "{\"Index\": 1, \"MaxSize_MB\": 1, \"Enable\": true, \"RecordName\": \"R\", \"fileType\": 3}",
      SetBody(1, 99),
      SetBody(1, 7, ",\"Msm\": 4, \"MsmInterval\": 1, \"EpochInterval\": 5"),
      SetBody(1, 14, ",\"DWZ\": \"1\""),
      SetBody(1, 8, ",\"GPGGA\": -1"),
      SetBody(1, 6, ",\"RangecmpInterval\": 1, \"RawEpochInterval\": 30, \"Observer_Name\": \"a\", "
                    "\"Agency_Name\": \"b\", \"rinexVersion\": 3"),
      // A stream kind the file type does not record, or none the station
      // knows: it would be stored as the type's own.
      SetBody(1, 6, ",\"DataStreamType\": \"XYZ\", \"RangecmpInterval\": 1, \"RawEpochInterval\": 30, "
                    "\"Observer_Name\": \"a\", \"Agency_Name\": \"b\", \"rinexVersion\": 2"),
      SetBody(1, 1, ",\"DataStreamType\": \"RTCM3\", \"RangecmpInterval\": 1, \"RawEpochInterval\": 30"),
      SetBody(1, 7, ",\"DataStreamType\": \"DWX\", \"Msm\": 4, \"MsmInterval\": 1, \"EpochInterval\": 5, "
                    "\"BaseInterval\": 10"),
      SetBody(1, 7, ",\"DataStreamType\": \"rtcm3\", \"Msm\": 4, \"MsmInterval\": 1, \"EpochInterval\": 5, "
                    "\"BaseInterval\": 10"),
      SetBody(1, 8, ",\"DataStreamType\": \"NMEA\", \"GPGGA\": 1"),
      SetBody(1, 1, ",\"DataStreamType\": 1, \"RangecmpInterval\": 1, \"RawEpochInterval\": 30"),
  };
  const std::string saved = ReadFileBytes(config.path());
  const std::string filter = list[0]->filter.toJSON().dumpMinify();
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    const Answer a = Post(kSet, body);
    EXPECT_EQ(a.head.substr(0, 24), "HTTP/1.1 400 Bad Request");
    JSON reply = JSON::Parse(a.body);
    EXPECT_FALSE(reply["Result"].To<bool>());
    EXPECT_FALSE(reply["Reason"].To<std::string>().empty());
    EXPECT_EQ(list[0]->MaxSize, 1073741824);
    EXPECT_EQ(list[0]->RecordName, "Rec");
    EXPECT_EQ(list[0]->fileType, DataRecord::RTCM3);
    EXPECT_EQ(list[0]->filter.toJSON().dumpMinify(), filter);
    EXPECT_EQ(ReadFileBytes(config.path()), saved);
  }
  EXPECT_TRUE(mirrored.empty());
}

TEST_F(RecordApi, AStoragePoolGrantsOrRefusesTheSize) {
  CapacityAllocator pool(5000000000ULL);
  pool.FindUserByName("Record-2")->Request(500000000);
  api.capacityAllocator = &pool;

  EXPECT_EQ(Post(kSet, SetBody(1, 3, "", "Rec", "4096")).body, "{\n  \"Result\" : true\n}");
  EXPECT_EQ(list[0]->MaxSize, 4096000000);
  EXPECT_EQ(pool.FindUserByName("Record-1")->Share, 4096000000u);

  // Channel 2 holds 500 MB of the 5,000: channel 1 may have 4,500.
  mirrored.clear();
  JSON refused = JSON::Parse(Post(kSet, SetBody(1, 3, "", "Other", "4501")).body);
  EXPECT_FALSE(refused["Result"].To<bool>());
  EXPECT_EQ(refused["Reason"].To<std::string>(),
            "可用空间不足，请减少本通道或其他通道的最大容量分配。本通道最大可分配容量："
            "\"MaxSize_MB\" 4500 (MB of 1,000,000 bytes)");
  EXPECT_EQ(list[0]->MaxSize, 4096000000);
  EXPECT_EQ(list[0]->RecordName, "Rec");
  EXPECT_EQ(pool.FindUserByName("Record-1")->Share, 4096000000u);
  EXPECT_EQ(mirrored, std::vector<int>{1});
}

// The web side's record counts what the channels on one storage take
// together: a size it would refuse is refused here, with the largest one
// it takes named as the member it is for, in that member's unit, and the
// stream kind a Set names must be its file type's.
TEST_F(RecordApi, TheRecordsRoomDecidesTheLargestSize) {
  std::int64_t room = 254915;
  api.bridge.RecordSpaceMB = [&room](T820Pro_DataRecord*) { return room; };
  const std::string saved = ReadFileBytes(config.path());
  mirrored.clear();
  LogCapture log;
  Answer a = Post(kSet, SetBody(2, 3, "", "Big", "254916"));
  EXPECT_EQ(a.head, Head("400 Bad Request", 'o', a.body.size(), JsonType(a)));
  JSON reply = JSON::Parse(a.body);
  EXPECT_FALSE(reply["Result"].To<bool>());
  EXPECT_EQ(reply["Reason"].To<std::string>(),
            "可用空间不足，请减少本通道或其他通道的最大容量分配。本通道最大可分配容量："
            "\"MaxSize_MB\" 254915 (MB of 1,000,000 bytes)");
  EXPECT_TRUE(log.Contains("channel 2 MaxSize_MB 254916 refused: 254915 MB fit on its storage"));
  EXPECT_EQ(list[1]->MaxSize, 1073741824);
  EXPECT_EQ(list[1]->RecordName, "Rec");
  EXPECT_EQ(ReadFileBytes(config.path()), saved);
  EXPECT_EQ(mirrored, std::vector<int>{2});
  // The number it names is taken.
  EXPECT_EQ(Post(kSet, SetBody(2, 3, "", "Big", "254915")).body, "{\n  \"Result\" : true\n}");
  EXPECT_EQ(list[1]->MaxSize, 254915000000);

  // 1000.9 MB are 1000 whole ones in the record.
  room = 1000;
  EXPECT_EQ(Post(kSet, SetBody(2, 3, "", "Big", "1000.9")).body, "{\n  \"Result\" : true\n}");
  EXPECT_EQ(list[1]->MaxSize, 1000900000);

  room = -1;
  a = Post(kSet, SetBody(2, 3, "", "Small", "0"));
  EXPECT_EQ(a.head, Head("400 Bad Request", 'o', a.body.size(), JsonType(a)));
  EXPECT_NE(JSON::Parse(a.body)["Reason"].To<std::string>().find("no room"), std::string::npos) << a.body;
  EXPECT_EQ(list[1]->RecordName, "Big");

  // The file type's own kind, or none, is taken.
  room = 1000;
  for (const std::string kind : {",\"DataStreamType\": \"DWX\"", ",\"DataStreamType\": null", ""}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(Post(kSet, SetBody(2, 1, kind + ",\"RangecmpInterval\": 1, \"RawEpochInterval\": 30", "Raw", "5")).body,
              "{\n  \"Result\" : true\n}");
    EXPECT_EQ(Channels()[1]["DataStreamType"].To<std::string>(), "DWX");
  }
}

TEST_F(RecordApi, BothListsShowTheRecordedFilesAlikeButForTheirTime) {
  const std::string recorded = Record();
  ASSERT_EQ(ReadFileBytes(list[0]->Path + kRecorded), recorded);
  const Answer a = Post(kList, "{\"RecordIndex\": 1}");
  EXPECT_EQ(a.head, Head("200 OK", 'm', a.body.size(), JsonType(a)));
  const Answer b = Post(kAppList, "{\"RecordIndex\": 1}");
  EXPECT_EQ(b.head, Head("200 OK", 'm', b.body.size(), JsonType(b)));
  std::vector<JSON> display = Items(JSON::Parse(a.body));
  std::vector<JSON> numeric = Items(JSON::Parse(b.body));
  ASSERT_GE(display.size(), 1u);
  ASSERT_EQ(display.size(), numeric.size());
  struct stat st {};
  ASSERT_EQ(stat((list[0]->Path + kRecorded).c_str(), &st), 0);
  bool seen = false;
  for (std::size_t i = 0; i < display.size(); ++i) {
    JSON d = display[i];
    JSON n = numeric[i];
    std::vector<std::string> dk, nk;
    for (const auto& m : d.Members()) dk.push_back(m.first);
    for (const auto& m : n.Members()) nk.push_back(m.first);
    EXPECT_EQ(dk, (std::vector<std::string>{"FileName", "FileType", "FileDate_Display", "FileSize_Display"}));
    EXPECT_EQ(nk, (std::vector<std::string>{"FileName", "FileType", "FileDateTime", "FileSize_Display"}));
    EXPECT_EQ(d["FileName"].dumpMinify(), n["FileName"].dumpMinify());
    EXPECT_EQ(d["FileType"].dumpMinify(), n["FileType"].dumpMinify());
    EXPECT_EQ(d["FileSize_Display"].dumpMinify(), n["FileSize_Display"].dumpMinify());
    if (d["FileName"].To<std::string>() != kRecorded) continue;
    seen = true;
    EXPECT_EQ(d["FileType"].To<std::string>(), "rtcm");
    EXPECT_EQ(d["FileDate_Display"].To<std::string>(), "2026年09月27日");
    EXPECT_EQ(n["FileDateTime"].To<int64_t>(), static_cast<int64_t>(st.st_mtime));
    EXPECT_EQ(d["FileSize_Display"].To<std::string>(), Vandra::Utilities_Units::HumanSize(recorded.size()));
  }
  EXPECT_TRUE(seen);

  // A folder without files, and channels that don't exist.
  EXPECT_EQ(Post(kList, "{\"RecordIndex\": 2}").body, "null");
  EXPECT_EQ(Post(kAppList, "{\"RecordIndex\": 2}").body, "null");
  for (const std::string bad : {"{\"RecordIndex\": 0}", "{\"RecordIndex\": 6}", "{}", "{\"RecordIndex\": \"1\"}"})
    EXPECT_EQ(Post(kList, bad).head.substr(0, 24), "HTTP/1.1 400 Bad Request") << bad;
}

TEST_F(RecordApi, ADownloadIsTheFileAndTheNextAnswerWaitsBehindIt) {
  const std::string recorded = Record();
  // A file bigger than one piece of the stream, and a link inside the
  // folder to it.
  std::string big(300 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + i / 4096);
  PutFile(list[0]->Path + "/big.dat", big);
  ASSERT_EQ(symlink("big.dat", (list[0]->Path + "/inside.lnk").c_str()), 0);
  PutFile(list[0]->Path + "/empty.dat", "");

  const Answer a = Post(kContent, ContentBody(1, kRecorded));
  EXPECT_EQ(a.head, Head("200 OK", 'm', recorded.size(), kBytes));
  EXPECT_EQ(a.body, recorded);
  EXPECT_EQ(Post(kContent, ContentBody(1, "/empty.dat")).head, Head("200 OK", 'm', 0));

  // Pipelined: the list asked right after the download comes whole after it.
  Client c;
  c.Send(Request("POST", kContent, kKey, ContentBody(1, "/inside.lnk")) +
         Request("POST", kContent, kKey, ContentBody(1, "big.dat")) +
         Request("POST", kList, kKey, "{\"RecordIndex\": 2}"));
  const Answer first = c.Read();
  EXPECT_EQ(first.head, Head("200 OK", 'm', big.size(), kBytes));
  EXPECT_TRUE(first.body == big);
  const Answer second = c.Read();
  EXPECT_TRUE(second.body == big);
  EXPECT_EQ(c.Read().body, "null");

  // A malformed request behind a download is refused only once the
  // download is out whole.
  Client d;
  d.Send(Request("POST", kContent, kKey, ContentBody(1, "/big.dat")) + "NOT A REQUEST\r\n\r\n");
  EXPECT_TRUE(d.Read().body == big);
  EXPECT_EQ(d.Read().head.substr(0, 12), "HTTP/1.1 400");

  for (const std::string bad : {"{\"RecordIndex\": 9, \"FileName\": \"/big.dat\"}", "{\"RecordIndex\": 1}",
                                "{\"RecordIndex\": 1, \"FileName\": 7}"})
    EXPECT_EQ(Post(kContent, bad).head.substr(0, 24), "HTTP/1.1 400 Bad Request") << bad;
}

TEST_F(RecordApi, AFileThatShrinksWhileItIsSentCutsTheConnection) {
  std::string bytes(16 << 20, 'x');
  PutFile(list[0]->Path + "/growing.dat", bytes);
  Client c;
  c.Send(Request("POST", kContent, kKey, ContentBody(1, "/growing.dat")));
  // The peer reads nothing until the socket is full and the rest waits.
  {
    LoopTicker ticker;
    ASSERT_TRUE(RunLoopUntil(
        [&] {
          for (auto* connection : api.server.connections) {
            auto* http = dynamic_cast<Vandra::V2::AsyncStream::HTTPServer_Connection*>(connection);
            if (http != nullptr && http->Streaming() && !http->send_buffer.empty()) return true;
          }
          return false;
        },
        30));
  }
  ASSERT_EQ(truncate((list[0]->Path + "/growing.dat").c_str(), 1 << 20), 0);
  LogCapture log;
  const Answer a = c.Read();
  EXPECT_EQ(a.head, Head("200 OK", 'm', bytes.size(), kBytes));
  EXPECT_LT(a.body.size(), bytes.size());
  EXPECT_TRUE(log.Contains("bytes early"));
}

TEST_F(RecordApi, NamesThatLeaveTheFolderGiveAnEmptyBody) {
  Record();
  const std::string folder = list[0]->Path;
  PutFile(root.path() + "/secret.txt", "secret");
  PutFile(Vandra::SysPath("/mnt/mmc/mmcblk0/2-Rec/other.txt"), "other channel");
  ASSERT_EQ(symlink("/etc", (folder + "/etc.lnk").c_str()), 0);
  ASSERT_EQ(symlink((root.path() + "/secret.txt").c_str(), (folder + "/secret.lnk").c_str()), 0);
  ASSERT_EQ(mkfifo((folder + "/pipe").c_str(), 0600), 0);
  const std::vector<std::string> names = {
      "/../2-Rec/other.txt",
      "../2-Rec/other.txt",
      "/2026270/../../2-Rec/other.txt",
      "/2026270/RTCM/../../..",
      "..",
      "/..",
      "//..//2-Rec//other.txt",
      root.path() + "/secret.txt",
      "/etc.lnk/passwd",
      "/secret.lnk",
      "/2026270",
      "/",
      "",
      "/pipe",
      kRecorded + std::string(1, '\0') + ".txt",
      "/missing.dat",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    LogCapture log;
    const Answer a = Post(kContent, ContentBody(1, name));
    EXPECT_EQ(a.head, Head("200 OK", 'm', 0));
    EXPECT_TRUE(log.Contains("GetFileContent: channel 1 file"));
  }
}

TEST_F(RecordApi, ALargeDownloadKeepsTheStationsMemoryBounded) {
  // 100 MB, mostly holes, with a distinct block every 16 MB so that a
  // piece out of place shows: six times the growth allowed below, so a
  // station that held the file would show it.
  const std::string path = Vandra::SysPath("/mnt/mmc/mmcblk0/1-Rec/large.dat");
  const off_t size = 100LL * 1000 * 1000 + 12345;
  PutFile(path, "");
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    for (off_t at = 0; at < size; at += 16 << 20) {
      const std::string mark = "block at " + std::to_string(at) + "\n";
      ASSERT_EQ(pwrite(fd, mark.data(), mark.size(), at), static_cast<ssize_t>(mark.size()));
    }
    close(fd);
  }
  const long before = ResidentKiB();
  ASSERT_GT(before, 0);
  ChildRun child({"sh", "-c",
                  "curl -s -f -H 'Authorization: Bearer " + kKey + "' --data-binary '" + ContentBody(1, "/large.dat") +
                      "' http://127.0.0.1:6060" + kContent + " | cmp - '" + path + "' && echo same"});
  long highest = before;
  {
    LoopTicker ticker;
    ASSERT_TRUE(RunLoopUntil(
        [&] {
          highest = std::max(highest, ResidentKiB());
          return child.Finished();
        },
        240));
  }
  EXPECT_EQ(child.Output(), "same\n");
  EXPECT_EQ(child.ExitCode(), 0);
  // The station holds a piece or two of the file at a time, never the file.
  EXPECT_LT(highest - before, 16 * 1024) << "resident memory grew by " << (highest - before) << " KiB";
}

}  // namespace
