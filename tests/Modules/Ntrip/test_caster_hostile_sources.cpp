// Sources that push into the caster and then misbehave: an NTRIP 2.0
// source whose HTTP chunks break, whose size line never ends, or that sends
// the last chunk, and sources of either version that send every RTCM 3
// message number as fast as their socket takes it. Each must cost the
// caster what it costs any peer: dropped or ended at once with its mount
// point freed, or read at a pace with a short source-table line.

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "CasterFixture.h"
#include "GNSSFrames.h"
#include "LogCapture.h"
#include "NtripCaster.h"
#include "Vandra_AsyncStream_Timer.h"

using namespace Vandra_Module;
using namespace station_test;

namespace {

class CasterHostileSources : public CasterFixture {
 protected:
  // A logged-in source of `mount`: NTRIP 1.0, or NTRIP 2.0 with its body
  // in HTTP chunks.
  int LoggedInSource(int version, const std::string& mount) {
    const int fd = Connect();
    if (version == 1)
      SendAll(fd, "SOURCE pw /" + mount + "\r\nSource-Agent: NTRIP hostile\r\n\r\n");
    else
      SendAll(fd, "POST /" + mount + " HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP hostile\r\n" +
                      Basic("station", "pw") + "Transfer-Encoding: chunked\r\n\r\n");
    EXPECT_EQ(Read(fd, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_TRUE(Online(mount));
    return fd;
  }

  bool Online(const std::string& mount) { return caster.sock.sourceTable.Contains(MountPointInfo(mount)); }

  // Writes as much of `bytes` as the peer takes within a few seconds;
  // false when the connection failed under the writes.
  bool Push(int fd, const std::string& bytes) {
    std::size_t at = 0;
    bool failed = false;
    RunLoopUntil([&] {
      const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) at += static_cast<std::size_t>(n);
      failed = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
      return failed || at == bytes.size();
    }, 5);
    return !failed;
  }

  // The log lines that hold `text`.
  static int Count(LogCapture& log, const std::string& text) {
    int n = 0;
    for (const LogCapture::Line& line : log.Lines()) n += line.file.find(text) != std::string::npos;
    return n;
  }
};

// Every RTCM 3 message number once, as frames (NTRIP 1.0) or in HTTP
// chunks of 4,000 bytes (NTRIP 2.0).
std::string EveryMessageNumber(int version) {
  std::string frames;
  for (int number = 0; number < 4096; ++number) frames += RTCM3Frame(RTCM3Payload(number, 20));
  if (version == 1) return frames;
  std::string chunked;
  for (std::size_t at = 0; at < frames.size(); at += 4000)
    AppendHttpChunk(frames.data() + at, std::min<std::size_t>(4000, frames.size() - at), chunked);
  return chunked;
}

}  // namespace

// What a source's stream holds after its login decides whether it stays:
// an NTRIP 2.0 source whose chunks break is dropped at once, with one line
// that shows what came, and one that sends the last chunk has ended; either
// way its clients got the stream up to there and nothing after it, its
// mount point is free at once for the next source, and the clients stay
// for it. The same bytes from an NTRIP 1.0 source are its stream.
TEST_F(CasterHostileSources, ABrokenOrEndedChunkedStreamEndsItsSourceAndFreesTheMountPoint) {
  Start("station", "pw");
  const std::string junk(256 * 1024, '\x5a');
  struct Case {
    const char* what;
    int version;
    std::string stream;   // what the source sends behind its login
    std::string relayed;  // what its clients get
    const char* line;     // the one line that ends it; nullptr: it stays
  } cases[] = {
      {"a chunk size that is no size", 2, "5\r\nhello\r\nzz\r\n" + junk, "hello",
       "source dropped, its HTTP chunks broke: chunk size line not valid: \"zz\""},
      {"a size line that never ends", 2, "5\r\nhello\r\n1;" + junk, "hello",
       "source dropped, its HTTP chunks broke: chunk size line longer than 256 bytes"},
      {"chunk data without its line end", 2, "5\r\nhelloXY\r\n", "hello",
       "source dropped, its HTTP chunks broke: no line end after a chunk's data"},
      {"a chunk size beyond 64 bits", 2, "5\r\nhello\r\n1ffffffffffffffff\r\n", "hello",
       "source dropped, its HTTP chunks broke: chunk size beyond 64 bits"},
      {"the last chunk", 2, "5\r\nhello\r\n0\r\n\r\n5\r\nworld\r\n", "hello",
       "last chunk: the source ends its stream"},
      {"chunk-like bytes of an NTRIP 1.0 source", 1, "5\r\nhello\r\nzz\r\n0\r\n\r\n",
       "5\r\nhello\r\nzz\r\n0\r\n\r\n", nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string mount = "M" + std::to_string(n++);
    const int source = LoggedInSource(c.version, mount);
    const int client = Client(mount, Basic("station", "pw"));
    LogCapture log;
    const bool held = Push(source, c.stream);
    bool ended = false;
    ReadToEnd(source, ended, c.line != nullptr ? 5 : 0.2);
    EXPECT_EQ(Read(client, c.relayed.size() + 1, 0.3), c.relayed);
    if (c.line == nullptr) {
      EXPECT_TRUE(held);
      EXPECT_FALSE(ended);
      EXPECT_TRUE(Online(mount));
      continue;
    }
    EXPECT_TRUE(ended) << "the source keeps its connection";
    EXPECT_FALSE(Online(mount));
    EXPECT_EQ(Count(log, c.line), 1);
    // The client waits for the next source, which may log in at once.
    const int next = LoggedInSource(2, mount);
    Push(next, "3\r\nnew\r\n");
    EXPECT_EQ(Read(client, 4, 1), "new");
  }
}

// Sources of either version that send every RTCM 3 message number without
// end are read at their pace: while the pace's clock stands no more than a
// burst comes through, each tenth of a second on it lets a tenth of the
// rate through, and the rest waits in TCP, holding the source back. The
// mount point's line in the source table stays short, even under the
// longest name a mount point may have.
TEST_F(CasterHostileSources, AFloodingSourceIsReadAtItsPaceAndItsLineStaysShort) {
  double now = 1000;
  caster.pace_clock = [&] { return now; };
  Start("station", "pw");
  int ticks = 0;
  Vandra::V2::AsyncStream::Timer tick;
  tick.ExpireEvent_Callback = [&](int count) { ticks += count; };
  tick.Set(0.05, false, false, true);
  tick.open();
  for (int version : {1, 2}) {
    SCOPED_TRACE("NTRIP " + std::to_string(version) + ".0");
    const std::string mount(MountPointInfo::kNameMax, version == 1 ? 'F' : 'G');
    const int source = LoggedInSource(version, mount);
    const int client = Client(mount, Basic("station", "pw"));
    const std::string block = EveryMessageNumber(version);
    std::size_t at = 0;
    unsigned long long written = 0;
    bool held_back = false;  // a write of the source found its socket full
    std::size_t relayed = 0;
    const auto flood = [&] {
      for (;;) {
        const ssize_t sent = ::send(source, block.data() + at, block.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent <= 0) {
          held_back = true;
          break;
        }
        written += static_cast<unsigned long long>(sent);
        at = (at + static_cast<std::size_t>(sent)) % block.size();
      }
      relayed += ReadAll(client).size();
    };
    const auto flood_for_ticks = [&](int count) {
      const int until = ticks + count;
      return RunLoopUntil([&] {
        flood();
        return ticks >= until;
      }, 30);
    };

    // The burst, then nothing while the clock stands.
    ASSERT_TRUE(RunLoopUntil([&] {
      flood();
      return held_back && relayed > 0;
    }, 10));
    ASSERT_TRUE(flood_for_ticks(10));
    const std::size_t burst = relayed;
    EXPECT_LE(burst, caster.source_read_burst);

    // Twenty tenths of a second, each letting its share through.
    for (int step = 0; step < 20; ++step) {
      now += 0.1;
      const std::size_t before = relayed;
      ASSERT_TRUE(RunLoopUntil([&] {
        flood();
        return relayed > before;
      }, 10));
      ASSERT_TRUE(flood_for_ticks(2));
    }
    const std::size_t earned = static_cast<std::size_t>(2 * caster.source_read_rate);
    EXPECT_LE(relayed, burst + earned);
    EXPECT_GT(written, relayed + 64 * 1024) << "the rest waits in TCP";
    std::printf("[figures] flooding NTRIP %d.0 source: it wrote %llu bytes, the clients got %zu (burst %zu, 2 s %zu)\n",
                version, written, relayed, burst, earned);

    const std::string table = Table();
    const std::size_t line = table.find("STR;" + mount + ";");
    ASSERT_NE(line, std::string::npos);
    const std::size_t end = table.find("\r\n", line);
    std::printf("[figures] its source-table line: %zu bytes\n", end + 2 - line);
    EXPECT_LE(end + 2 - line, StreamFacts::kLineMax);
    const std::string start = "STR;" + mount + ";" + mount + ";RTCM 3";
    EXPECT_EQ(table.compare(line, start.size(), start), 0) << table.substr(line, end - line);
    // What it sent before a close would still come at the pace; a reset
    // ends it at once.
    const linger reset{1, 0};
    setsockopt(source, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(source);
    fds.erase(std::find(fds.begin(), fds.end(), source));
    EXPECT_TRUE(RunLoopUntil([&] { return !Online(mount); }, 10));
  }
}
