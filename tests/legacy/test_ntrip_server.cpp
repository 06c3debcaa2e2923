// The older NTRIP upload: its rings, its logins and transfers against a
// caster stand-in on loopback, and its small utilities.

#include <gtest/gtest.h>

#include <algorithm>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "NtripUploadTest.h"
#include "PtyPair.h"
#include "ntrip_server.h"

using ntrip_test::Block;
using ntrip_test::CasterStandin;
using ntrip_test::UploadThread;
using ntrip_test::WaitFor;

namespace {

std::string Pattern(size_t n, int seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xff);
  return s;
}

int Append(NtripServerTransInfo* ring, const std::string& bytes) {
  return NmeaMessageToNtripServerTransInfo(reinterpret_cast<const unsigned char*>(bytes.data()), ring,
                                           static_cast<int>(bytes.size()));
}

std::string Read(NtripServerTransInfo* ring) {
  unsigned char out[NTRIP_SERVER_BLOCK];
  const int n = GetNtripServerTransData(ring, out);
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n > 0 ? n : 0));
}

// Moves both indexes `position` bytes on, through appends and reads.
void Advance(NtripServerTransInfo* ring, uint32_t position) {
  const std::string piece(65536, 'z');
  uint32_t done = 0;
  while (done < position) {
    const uint32_t n = std::min<uint32_t>(position - done, static_cast<uint32_t>(piece.size()));
    ASSERT_EQ(Append(ring, piece.substr(0, n)), 0);
    done += n;
    while (!Read(ring).empty()) {
    }
  }
}

class NtripRing : public ::testing::Test {
 protected:
  void SetUp() override { InitNtripServerTransInfo(); }
  NtripServerTransInfo* ring = &NtripServerTrans[0];
};

}  // namespace

TEST_F(NtripRing, AppendAndReadWrapAtTheEndOfTheDataArea) {
  Advance(ring, 1048570);
  ASSERT_EQ(ring->write_index, 1048570u);
  ASSERT_EQ(Append(ring, "0123456789"), 0);
  EXPECT_EQ(ring->write_index, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ring->data) + 1048570, 6), "012345");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ring->data), 4), "6789");
  // One read never crosses the end.
  EXPECT_EQ(Read(ring), "012345");
  EXPECT_EQ(ring->read_index, 0u);
  EXPECT_EQ(Read(ring), "6789");
  EXPECT_EQ(Read(ring), "");

  // A message that ends exactly at the end leaves the write index at 0.
  InitNtripServerTransInfo();
  Advance(ring, NTRIP_SERVER_BUF_SIZE - 3);
  ASSERT_EQ(Append(ring, "abc"), 0);
  EXPECT_EQ(ring->write_index, 0u);
  EXPECT_EQ(Read(ring), "abc");
}

TEST_F(NtripRing, ReadsTakeAtMostOneBlock) {
  struct Case {
    size_t pending;
    std::vector<size_t> reads;
  } cases[] = {{1024, {1024}}, {1025, {1024, 1}}, {3000, {1024, 1024, 952}}, {1, {1}}};
  for (const Case& c : cases) {
    InitNtripServerTransInfo();
    const std::string bytes = Pattern(c.pending);
    ASSERT_EQ(Append(ring, bytes), 0);
    std::string got;
    for (const size_t n : c.reads) {
      const std::string piece = Read(ring);
      EXPECT_EQ(piece.size(), n) << c.pending << " pending";
      got += piece;
    }
    EXPECT_EQ(Read(ring), "") << c.pending << " pending";
    EXPECT_EQ(got, bytes) << c.pending << " pending";
  }
}

TEST_F(NtripRing, RefusesWhatDoesNotFitAndNeverOverwritesPendingBytes) {
  // Nothing to append.
  EXPECT_EQ(NmeaMessageToNtripServerTransInfo(reinterpret_cast<const unsigned char*>("x"), ring, 0), -1);
  EXPECT_EQ(NmeaMessageToNtripServerTransInfo(reinterpret_cast<const unsigned char*>("x"), ring, -5), -1);
  EXPECT_EQ(ring->write_index, 0u);
  EXPECT_EQ(ring->pending, 0u);

  // A reader that fell behind: the ring is full up to 6 bytes.
  const std::string first = Pattern(NTRIP_SERVER_BUF_SIZE - 6, 1);
  ASSERT_EQ(Append(ring, first), 0);
  EXPECT_EQ(Append(ring, "0123456789"), -1);
  EXPECT_EQ(ring->refused, 1u);
  EXPECT_EQ(Append(ring, "ABCDEF"), 0);  // fills it exactly
  EXPECT_EQ(ring->pending, NTRIP_SERVER_BUF_SIZE);
  EXPECT_EQ(Append(ring, "!"), -1);
  EXPECT_EQ(ring->refused, 2u);
  std::string got;
  for (std::string piece = Read(ring); !piece.empty(); piece = Read(ring)) got += piece;
  EXPECT_EQ(got, first + "ABCDEF");

  // Longer than the ring: refused even when it is empty.
  const std::string huge(NTRIP_SERVER_BUF_SIZE + 1, 'h');
  EXPECT_EQ(Append(ring, huge), -1);
  EXPECT_EQ(ring->pending, 0u);

  // A binary frame appends its frame length.
  FrameHeader header{};
  header.frameLength = 7;
  const std::string frame("\xd3\x00\x01" "ABCDxyz", 10);
  EXPECT_EQ(BinaryMessageToNtripTransInfo(reinterpret_cast<const unsigned char*>(frame.data()), &header, ring), 0);
  EXPECT_EQ(Read(ring), frame.substr(0, 7));
}

TEST_F(NtripRing, AProducerThatOutrunsTheReaderLosesWholeMessagesOnly) {
  // Numbered 100-byte messages, appended far faster than they are read:
  // what the reader gets is whole messages in order, never a torn one.
  constexpr int kMessages = 40000;
  constexpr size_t kSize = 100;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    std::string m(kSize, '.');
    for (int i = 0; i < kMessages; ++i) {
      const std::string number = std::to_string(i);
      m.replace(0, 8, std::string(8 - number.size(), '0') + number);
      m[kSize - 1] = '\n';
      Append(ring, m);
    }
    done = true;
  });
  std::string got;
  while (!done || ring->pending > 0) {
    got += Read(ring);
    if (!done) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  producer.join();
  ASSERT_EQ(got.size() % kSize, 0u);
  const size_t received = got.size() / kSize;
  EXPECT_EQ(received + ring->refused, static_cast<size_t>(kMessages));
  EXPECT_GT(ring->refused, 0u) << "the reader never fell behind: the case shows nothing";
  int last = -1;
  for (size_t k = 0; k < received; ++k) {
    const std::string m = got.substr(k * kSize, kSize);
    ASSERT_EQ(m.substr(8, kSize - 9), std::string(kSize - 9, '.')) << "message " << k << " torn";
    ASSERT_EQ(m.back(), '\n');
    const int number = std::atoi(m.substr(0, 8).c_str());
    ASSERT_GT(number, last);
    last = number;
  }
}

TEST_F(NtripRing, ClearEmptiesOneRingAndIgnoresOtherIndexes) {
  for (NtripServerTransInfo& r : NtripServerTrans) {
    ASSERT_EQ(Append(&r, "pending"), 0);
    r.connected = 1;
    r.socket = 9;
  }
  ClearNtripServerBuf(5);
  ClearNtripServerBuf(4000000000u);
  for (NtripServerTransInfo& r : NtripServerTrans) {
    EXPECT_EQ(r.pending, 7u);
    EXPECT_EQ(r.connected, 1);
  }
  ClearNtripServerBuf(1);
  EXPECT_EQ(NtripServerTrans[1].pending, 0u);
  EXPECT_EQ(NtripServerTrans[1].write_index, 0u);
  EXPECT_EQ(NtripServerTrans[1].connected, 0);
  EXPECT_EQ(NtripServerTrans[1].socket, 0);
  EXPECT_EQ(Read(&NtripServerTrans[1]), "");
  EXPECT_EQ(Read(&NtripServerTrans[2]), "pending");
}

// ---------------------------------------------------------------------------
// Against the caster stand-in
// ---------------------------------------------------------------------------

namespace {

const char* const kNtrip2Ok = "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\n\r\n";

class NtripUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    InitNtripServerTransInfo();
    ntrip_test::ClearFlags();
    NtripServerSecondMs = 1;  // every pause a thousand times shorter
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    Output();
    NtripServerSecondMs = 1000;
  }
  // Standard output and error, once the thread has stopped.
  const std::string& Output() {
    if (!captured_) {
      out_ = testing::internal::GetCapturedStdout();
      err_ = testing::internal::GetCapturedStderr();
      captured_ = true;
    }
    return err_;
  }
  const std::string& Stdout() {
    Output();
    return out_;
  }

  // Keeps data coming until `done`, so that a link the caster closed is noticed.
  bool FeedUntil(int index, const std::function<bool()>& done) {
    return WaitFor([&] {
      Append(&NtripServerTrans[index], "$GPZDA,feed*00\r\n");
      return done();
    });
  }

  // The pauses printed, in order.
  std::vector<int> Pauses() {
    std::vector<int> seconds;
    const std::regex re("reconnect in <(\\d+)> seconds");
    const std::string& text = Output();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
      seconds.push_back(std::stoi((*it)[1]));
    }
    return seconds;
  }

 private:
  bool captured_ = false;
  std::string out_, err_;
};

}  // namespace

TEST_F(NtripUpload, Ntrip1SendsTheSourceRequestThenTheRawBytes) {
  CasterStandin caster({{"ICY 200 OK\r\n"}});
  ASSERT_GT(caster.port(), 0);
  const std::string nmea = "$GPGGA,1*00\r\n";
  FrameHeader header{};
  header.frameLength = 6;
  const std::string frame = std::string("\xd3\x00\x00\x01\x02\x03", 6);
  ASSERT_EQ(Append(&NtripServerTrans[2], nmea), 0);
  ASSERT_EQ(BinaryMessageToNtripTransInfo(reinterpret_cast<const unsigned char*>(frame.data()), &header,
                                          &NtripServerTrans[2]),
            0);
  // An empty password; the mount point is cut at its CR, so nothing can
  // add a header line.
  const std::string expected =
      "SOURCE  /MP1\r\nSource-Agent: NTRIP NtripServerPOSIX/1.51\r\n\r\n" + nmea + frame;
  UploadThread upload(Block(2, 0, "127.0.0.1", caster.port(), "user", "", "MP1\r\nX-Evil: 1"));
  EXPECT_TRUE(WaitFor([&] { return caster.Received(1).size() >= expected.size(); }));
  upload.Stop();
  EXPECT_EQ(caster.Received(1), expected);
  EXPECT_EQ(NtripServerTrans[2].connected, 1);
  EXPECT_EQ(inputmode, 3);
  const std::string err = Output();
  EXPECT_NE(err.find("WARNING: Missing password argument for stream upload - are you really sure?\n"),
            std::string::npos);
  EXPECT_NE(err.find("caster output: host = 127.0.0.1, port = " + std::to_string(caster.port()) +
                     ", mountpoint = MP1, mode = ntrip1\n"),
            std::string::npos)
      << err;
  for (const char* line : {"mountpoint_msg:MP1\n", "Enter into ntripVersion1.0 mode\r\n", "Server-2 transfering data ...\n",
                           "\r\nSignal received\n"}) {
    EXPECT_NE(Stdout().find(line), std::string::npos) << line << " in:\n" << Stdout();
  }
}

TEST_F(NtripUpload, Ntrip2PostsWithCredentialsAndSendsChunks) {
  CasterStandin caster({{kNtrip2Ok}});
  ASSERT_GT(caster.port(), 0);
  // 1,034 bytes: one full block, then 10.
  const std::string data = Pattern(1034, 3);
  ASSERT_EQ(Append(&NtripServerTrans[0], data), 0);
  const std::string expected =
      "POST /RTCM3 HTTP/1.1\r\nHost: 127.0.0.1\r\nNtrip-Version: Ntrip/2.0\r\n"
      "User-Agent: NTRIP NtripServerPOSIX/1.51\r\nConnection: keep-alive\r\n"
      "Authorization: Basic YWxpY2U6czNjcmV0\r\nNtrip-STR: \r\nTransfer-Encoding: chunked\r\n\r\n"
      "400\r\n" + data.substr(0, 1024) + "\r\n" + "a\r\n" + data.substr(1024) + "\r\n";
  UploadThread upload(Block(0, 2, "127.0.0.1", caster.port(), "alice", "s3cret", "RTCM3"));
  EXPECT_TRUE(WaitFor([&] { return caster.Received(1).size() >= expected.size(); }));
  upload.Stop();
  EXPECT_EQ(caster.Received(1), expected);
  const std::string all = Stdout() + Output();
  EXPECT_EQ(all.find("s3cret"), std::string::npos);
  EXPECT_EQ(all.find("YWxpY2U6czNjcmV0"), std::string::npos);
  EXPECT_NE(Stdout().find("Send data:1026 to peer\r\n"), std::string::npos) << Stdout();
}

TEST_F(NtripUpload, Ntrip2WithoutPasswordSendsAnEmptyAuthorization) {
  CasterStandin caster({{kNtrip2Ok}});
  ASSERT_GT(caster.port(), 0);
  UploadThread upload(Block(1, 1, "127.0.0.1", caster.port(), "bob", "", "M"));
  EXPECT_TRUE(WaitFor([&] { return caster.Received(1).find("\r\n\r\n") != std::string::npos; }));
  upload.Stop();
  EXPECT_NE(caster.Received(1).find("\r\nAuthorization: Basic \r\nNtrip-STR: \r\n"), std::string::npos)
      << caster.Received(1);
}

TEST_F(NtripUpload, ACasterWithoutNtrip2GetsSourceRequestsForGood) {
  // The first reply lacks the NTRIP 2 header line: log in again at once
  // with SOURCE. The second connection closes mid-transfer; the next pass
  // still speaks NTRIP 1.
  CasterStandin caster({{"HTTP/1.1 400 Bad Request\r\n\r\n", 0}, {"ICY 200 OK\r\n", 20}, {"ICY 200 OK\r\n"}});
  ASSERT_GT(caster.port(), 0);
  UploadThread upload(Block(3, 1, "127.0.0.1", caster.port(), "u", "p", "FB"));
  EXPECT_TRUE(FeedUntil(3, [&] { return caster.Received(3).find("\r\n\r\n$GPZDA") != std::string::npos; }));
  upload.Stop();
  EXPECT_EQ(caster.Received(1).rfind("POST /FB ", 0), 0u) << caster.Received(1);
  EXPECT_EQ(caster.Received(2).rfind("SOURCE p /FB\r\n", 0), 0u) << caster.Received(2);
  EXPECT_EQ(caster.Received(3).rfind("SOURCE p /FB\r\n", 0), 0u) << caster.Received(3);
  const std::string& err = Output();
  const size_t fallBack = err.find(
      "       Ntrip Version 2.0 not implemented at Destination caster <127.0.0.1>\n\n"
      "ntripserver falls back to Ntrip Version 1.0\n\n");
  ASSERT_NE(fallBack, std::string::npos) << err;
  EXPECT_NE(err.find("ERROR: Destination caster's reply is not OK: HTTP/1.1 400 Bad Request\n"), std::string::npos);
  // No pause between the refused POST and the SOURCE that follows it.
  const size_t second = err.find("caster output:", fallBack);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(err.substr(fallBack, second - fallBack).find("reconnect in"), std::string::npos);
  EXPECT_NE(err.find("mode = ntrip1", fallBack), std::string::npos);
}

TEST_F(NtripUpload, ACasterClosingMidTransferIsReconnectedAfterThePause) {
  // NTRIP 2: the chunk's read finds the connection closed.
  CasterStandin caster({{kNtrip2Ok, 40}, {kNtrip2Ok}});
  ASSERT_GT(caster.port(), 0);
  UploadThread upload(Block(4, 1, "127.0.0.1", caster.port(), "u", "p", "MID"));
  EXPECT_TRUE(FeedUntil(4, [&] { return caster.Received(2).find("\r\n$GPZDA") != std::string::npos; }));
  upload.Stop();
  EXPECT_EQ(caster.Received(2).rfind("POST /MID ", 0), 0u);
  EXPECT_NE(Stdout().find("\r\n ntrip4-Socket ERROR, socket will close\n"), std::string::npos) << Stdout();
  ASSERT_FALSE(Pauses().empty());
  EXPECT_EQ(Pauses()[0], 5);
}

TEST_F(NtripUpload, ARefusedConnectIsRetriedUntilTheCasterListens) {
  // A bound port without a listener refuses; listen() on it later lets the
  // same attempt through.
  const int caster = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(caster, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(caster, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  UploadThread upload(Block(0, 0, "127.0.0.1", port, "", "", "R"));
  // Let it fail a few times first (its 2 s are 2 ms here).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(listen(caster, 1), 0);
  pollfd p{caster, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 20000), 1);
  const int peer = accept(caster, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  std::string got;
  EXPECT_TRUE(WaitFor([&] {
    char buf[256];
    const ssize_t n = recv(peer, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    return got.find("\r\n\r\n") != std::string::npos;
  }));
  EXPECT_EQ(got.rfind("SOURCE  /R\r\n", 0), 0u) << got;
  send(peer, "ICY 200 OK\r\n", 12, MSG_NOSIGNAL);
  upload.Stop();
  close(peer);
  close(caster);
  EXPECT_NE(Output().find("WARNING: can't connect output to 127.0.0.1 at port " + std::to_string(port) + "\n"),
            std::string::npos);
}

TEST_F(NtripUpload, RefusalsWaitADoublingPauseThatALoginResets) {
  struct Case {
    int version;
    const char* refusal;
  } cases[] = {
      {0, "ERROR - Bad Password\r\n"},
      {0, "HTTP/1.1 400 Bad Request\r\n\r\n"},
      {1, "HTTP/1.1 401 Unauthorized\r\nNtrip-Version: Ntrip/2.0\r\n\r\n"},
      {1, "HTTP/1.1 501 Not Implemented\r\nNtrip-Version: Ntrip/2.0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    InitNtripServerTransInfo();
    const char* ok = c.version == 0 ? "ICY 200 OK\r\n" : kNtrip2Ok;
    std::vector<CasterStandin::Answer> script(7, {c.refusal, 0});
    script.push_back({ok, 20});  // accepted, then closed mid-transfer
    script.push_back({ok});
    CasterStandin caster(script);
    ASSERT_GT(caster.port(), 0);
    UploadThread upload(Block(0, c.version, "127.0.0.1", caster.port(), "u", "wrong", "MP"));
    EXPECT_TRUE(FeedUntil(0, [&] { return caster.Connected(9); }));
    upload.Stop();
  }
  // One capture holds the four cases; each shows the same series, each
  // pause within a fifth of its step (never past the longest).
  const std::vector<int> series = {5, 10, 20, 40, 80, 120, 120, 5};
  const std::vector<int> pauses = Pauses();
  ASSERT_EQ(pauses.size(), 4 * series.size()) << Output();
  for (size_t i = 0; i < pauses.size(); ++i) {
    const int step = series[i % series.size()];
    EXPECT_GE(pauses[i], step * 4 / 5) << "pause " << i;
    EXPECT_LE(pauses[i], std::min(120, step * 6 / 5)) << "pause " << i;
  }
}

// ---------------------------------------------------------------------------
// Utilities
// ---------------------------------------------------------------------------

TEST(NtripServerUtilities, Str2hexDecodesPairsAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"0aFF10", true, std::string("\x0a\xff\x10", 3)},
      {"00", true, std::string(1, '\0')},
      {"", true, ""},
      {"abc", false, ""},   // odd length
      {"0g", false, ""},    // not a digit
      {"1 2 ", false, ""},  // blanks are not digits either
  };
  for (const Case& c : cases) {
    unsigned char* out = str2hex(c.text);
    EXPECT_EQ(out != nullptr, c.ok) << c.text;
    if (out != nullptr) EXPECT_EQ(std::string(reinterpret_cast<char*>(out), c.bytes.size()), c.bytes) << c.text;
    std::free(out);
  }
  EXPECT_EQ(str2hex(nullptr), nullptr);
}

TEST(NtripServerUtilities, KeepAliveOptions) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  EXPECT_EQ(SetSockAliveAtrribute(s), 0);
  linger l{};
  socklen_t len = sizeof l;
  getsockopt(s, SOL_SOCKET, SO_LINGER, &l, &len);
  EXPECT_EQ(l.l_onoff, 1);
  EXPECT_EQ(l.l_linger, 0);
  auto option = [s](int level, int name) {
    int v = -1;
    socklen_t n = sizeof v;
    getsockopt(s, level, name, &v, &n);
    return v;
  };
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 30);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 15);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 4);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1);
  close(s);
}

TEST(NtripServerUtilities, OpenserialSetsARawBlockingPort) {
  station_test::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  struct Case {
    int baud;
    speed_t speed;
    bool warns;
  } cases[] = {{115200, B115200, false}, {300, B300, false}, {12345, B19200, true}};
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    const int fd = openserial(pty.port.c_str(), 64, c.baud);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_GE(fd, 0) << err;
    EXPECT_EQ(gps_serial, fd);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), c.speed) << c.baud;
    EXPECT_EQ(cfgetospeed(&t), c.speed) << c.baud;
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 64);
    EXPECT_EQ(t.c_cc[VTIME], 2);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(err.find("WARNING: Baud settings not useful, using 19200\n") != std::string::npos, c.warns) << err;
    close(fd);
  }
  gps_serial = -1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(openserial("/nonexistent/tty", 1, 9600), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: opening serial connection: "), std::string::npos);
  EXPECT_EQ(gps_serial, -1);
}

TEST(NtripServerUtilities, HandlersSetTheirFlags) {
  struct Case {
    int sig;
    void (*handler)(int);
    volatile sig_atomic_t* flag;
    const char* text;
  } cases[] = {
      {SIGINT, handle_sigint, &sigint_received, "WARNING: SIGINT received - ntripserver terminates\n"},
      {SIGALRM, handle_alarm, &sigalarm_received, "ERROR: more than 120 seconds no activity\n"},
      {SIGPIPE, handle_sigpipe, &sigpipe_received, ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(setup_signal_handler(c.sig, c.handler), 0);
    struct sigaction installed {};
    sigaction(c.sig, nullptr, &installed);
    EXPECT_TRUE(sigismember(&installed.sa_mask, c.sig));
    testing::internal::CaptureStderr();
    raise(c.sig);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
    EXPECT_EQ(*c.flag, 1);
    *c.flag = 0;
    signal(c.sig, SIG_DFL);
  }
}
