// The NTRIP client unit's pieces that need no caster: the Base64 and URL
// encoders, the source-table line cutting and the list built from a saved
// answer, the chunk decoder, the stand-alone client's option, URL and
// serial-port functions, and the locked board-port write.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "FileTree.h"
#include "PtyPair.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"
#include "ntrip_sourcetable.h"
#include "sharememory.h"

using station_test::PutFile;
using station_test::TempDir;
using namespace std::string_literals;

// The return value is the length the whole encoding needs, whatever the buffer holds, so a caller
// can see a cut by comparing it with the size. "abc" with no password is joined to the 4 bytes
// "abc:", which need 8 characters; with size 5 only the first group "YWJj" and the NUL fit, yet 8
// is returned.
TEST(NtripCredentials, EncodesCutsAndReportsTheFullLength) {
  struct Case {
    const char* user;
    const char* password;
    int size;
    const char* text;
    int length;
  } cases[] = {
      {"alice", "s3cret", 64, "YWxpY2U6czNjcmV0", 16},
      {"abc", "", 64, "YWJjOg==", 8},
      {"abc", "", 5, "YWJj", 8},  // cut: 4 characters and the NUL
      {"", "pw", 64, "OnB3", 4},
      {"", "", 64, "", 0},  // no credentials, not the encoding of ":"
      {"abc", "", 1, "", 8},
  };
  for (const Case& c : cases) {
    char out[64];
    // Filled with non-zero bytes so that the terminator found by the string comparison must have
    // been written by encode itself.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(encode(out, c.size, c.user, c.password), c.length) << c.user << ":" << c.password << " size " << c.size;
    EXPECT_STREQ(out, c.text) << c.user << ":" << c.password << " size " << c.size;
  }
  // Size 0: nothing is written, the length is still told.
  char untouched[2] = {'x', '\0'};
  EXPECT_EQ(encode(untouched, 0, "abc", ""), 8);
  EXPECT_EQ(untouched[0], 'x');
}

// Hex digits come out in lower case and "~" is escaped too. A new input byte is taken only while
// fewer than 125 characters are out: after 124 an escape still fits and ends at 127, after 125
// even a plain letter is dropped. An escape is therefore never split.
TEST(NtripUrlEncoding, EscapesAllButUnreservedBytesAndStopsBeforeTheBufferEnds) {
  struct Case {
    std::string text;
    std::string encoded;
  } cases[] = {
      {"MP1-a_b.c", "MP1-a_b.c"},
      {"STR;;;;;;;DEU", "STR%3b%3b%3b%3b%3b%3b%3bDEU"},
      {"a b/c?d=e&f", "a%20b%2fc%3fd%3de%26f"},
      {"\xe4\xff~", "%e4%ff%7e"},
      {std::string(200, 'x'), std::string(125, 'x')},
      {std::string(124, 'x') + "/", std::string(124, 'x') + "%2f"},  // 127 characters
      {std::string(125, 'x') + "/", std::string(125, 'x')},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(encodeurl(c.text.c_str())), c.encoded) << c.text;
}

// Cutting overwrites the separators in the line itself, so fields are read in place and the line
// must outlive them. Entry n of the index is the offset of separator n: in "STR;f1;f2" these are 3
// and 6. Field 0 starts at the line's start, field n one past entry n-1, and the return value is
// the line's length.
TEST(NtripSourceTableLine, SeparatorsAreCutAndIndexedUpToThe32nd) {
  std::string text = "STR";
  for (int i = 1; i <= 40; ++i) text += ";f" + std::to_string(i);
  std::vector<char> line(text.begin(), text.end());
  line.push_back('\0');
  // One byte per entry limits the usable offsets to 255, and 32 entries limit the separators that
  // can be cut.
  unsigned char positions[32];
  EXPECT_EQ(CreatSourceTableSemicolonsIndex(line.data(), positions), static_cast<int>(text.size()));
  EXPECT_EQ(positions[0], 3);
  EXPECT_EQ(positions[1], 6);
  EXPECT_NE(positions[31], 0);
  EXPECT_STREQ(SourceTableListExtract(line.data(), positions, 0), "STR");
  EXPECT_STREQ(SourceTableListExtract(line.data(), positions, 1), "f1");
  EXPECT_STREQ(SourceTableListExtract(line.data(), positions, 31), "f31");
  // The 33rd separator on stays in the last field.
  EXPECT_EQ(std::string(SourceTableListExtract(line.data(), positions, 32)).substr(0, 8), "f32;f33;");
  // Field 33 would need a 33rd entry, which the index does not have. The request falls back to the
  // line's start, and that reads "STR" because the first separator is now a NUL.
  EXPECT_STREQ(SourceTableListExtract(line.data(), positions, 33), "STR");

  // A line with fewer fields has none beyond them.
  char short_line[] = "STR;MP1";
  // The index array is used again with the longer line's offsets still in it, as a caller looping
  // over lines would do.
  EXPECT_EQ(CreatSourceTableSemicolonsIndex(short_line, positions), 7);
  EXPECT_STREQ(SourceTableListExtract(short_line, positions, 1), "MP1");
  EXPECT_STREQ(SourceTableListExtract(short_line, positions, 2), "");

  // A separator past index 255 ends the indexing; a line of 1024
  // characters is left alone.
  std::string wide = "STR;" + std::string(300, 'n') + ";x";
  // The second separator stands at offset 304, too far for a byte, so it stays in the text: field
  // 1 is 300 letters plus ";x", 302 characters.
  std::vector<char> w(wide.begin(), wide.end());
  w.push_back('\0');
  CreatSourceTableSemicolonsIndex(w.data(), positions);
  EXPECT_EQ(positions[0], 3);
  // Zero marks an unused entry. The first line had left 6 here, so the old offsets must be cleared
  // for each new line.
  EXPECT_EQ(positions[1], 0);
  EXPECT_EQ(std::strlen(SourceTableListExtract(w.data(), positions, 1)), 302u);
  std::string huge = "STR;" + std::string(1020, 'h');
  std::vector<char> h(huge.begin(), huge.end());
  h.push_back('\0');
  // The length is still returned for a line that is refused, so the untouched separator at offset
  // 3 is what shows that nothing was cut.
  EXPECT_EQ(CreatSourceTableSemicolonsIndex(h.data(), positions), 1024);
  EXPECT_EQ(h[3], ';');
}

// Runs the list builder without real shared memory: shared_monitor points at a member of the
// fixture, and the system root at a temporary folder from which the saved answer is read.
class NtripSourceTableList : public ::testing::Test {
 protected:
  void SetUp() override {
    Vandra::Sysroot() = dir.path();
    std::memset(&monitor, 0, sizeof monitor);
    // A known old entry lets a test tell a list that was left alone from one that was cleared or
    // rebuilt.
    std::strcpy(monitor.SourceTable[0], "OLD");
    shared_monitor = &monitor;
  }
  void TearDown() override {
    // The structure dies with the fixture, so the global pointer must not keep its address for
    // later tests.
    shared_monitor = nullptr;
    Vandra::Sysroot().clear();
  }
  TempDir dir;
  CorsMonitorPara monitor;
};

TEST_F(NtripSourceTableList, TakesTheNamesOfStrLinesUpToTheEnd) {
  // Only lines that begin with "STR" at the first column count, so the CAS line and the one with a
  // leading blank take no slot and A1, the long name and B2 are neighbours.
  PutFile(dir.path() + NtripSourceTable_File, "SOURCETABLE 200 OK\r\n\r\nCAS;c;1\r\nSTR;A1;x\r\n STR;NOT;x\r\nSTR;" +
                                                  std::string(1100, 'z') +
                                                  "\r\nSTR;B2\r\nSTR\r\nENDSOURCETABLE\r\nSTR;AFTER;x\r\n");
  ASSERT_EQ(GetNtripSourceTableList(), 0);
  // The overlong line is cut to 63 characters; its rest is no line.
  EXPECT_STREQ(monitor.SourceTable[0], "A1");
  EXPECT_EQ(std::string(monitor.SourceTable[1]), std::string(63, 'z'));
  EXPECT_STREQ(monitor.SourceTable[2], "B2");
  EXPECT_STREQ(monitor.SourceTable[3], "");  // "STR" without fields
  // Had reading gone on past ENDSOURCETABLE, "AFTER" would stand in slot 3 or 4.
  EXPECT_STREQ(monitor.SourceTable[4], "");
  // The names are kept twice, in the global SourceTable and in the monitor structure, and both
  // must agree.
  EXPECT_STREQ(SourceTable[2], "B2");
}

// A missing answer must not cost the user the list already shown.
TEST_F(NtripSourceTableList, WithoutTheFileTheListStays) {
  EXPECT_EQ(GetNtripSourceTableList(), -1);
  EXPECT_STREQ(monitor.SourceTable[0], "OLD");
}

// The decoder keeps its place between calls, since a network read can end anywhere, even between
// CR and LF. With pieces of 7, the first is "5\r\nhell" and gives 4 bytes, the next gives the "o"
// and goes on into the following size line. Chunk extensions after ";" are skipped.
TEST(NtripChunks, DecodeInAnyPiecesAndRefuseBrokenFraming) {
  // The s suffix keeps the NUL that is the one data byte of the third chunk; a plain C string
  // would end there.
  const std::string stream_bytes = "5\r\nhello\r\nA;name=v\r\n0123456789\r\n1\r\n\x00\r\n0\r\n\r\n"s;
  const std::string data = std::string("hello0123456789") + '\0';
  for (size_t piece : {stream_bytes.size(), size_t{1}, size_t{2}, size_t{7}}) {
    NtripChunkDecoder decoder;
    std::string out;
    for (size_t at = 0; at < stream_bytes.size(); at += piece) {
      // Decode writes the data over the framing in the same buffer and returns how many bytes are
      // left at its front, so it needs a writable copy.
      std::string block = stream_bytes.substr(at, piece);
      const int n = decoder.Decode(&block[0], static_cast<int>(block.size()));
      ASSERT_GE(n, 0) << "piece " << piece;
      out.append(block.data(), static_cast<size_t>(n));
    }
    EXPECT_EQ(out, data) << "piece " << piece;
    EXPECT_TRUE(decoder.Finished());
  }
  // In order: no hex digit, an empty size, CR without LF, data longer than its size, a broken end
  // after the data, a size with too many digits, and a leading blank.
  for (const char* broken :
       {"g\r\n", "\r\n", "5\rx", "3\r\nabcX\r\n", "3\r\nabc\rX", "1234567890123456\r\n", " 5\r\n"}) {
    NtripChunkDecoder decoder;
    std::string block = broken;
    EXPECT_EQ(decoder.Decode(&block[0], static_cast<int>(block.size())), -1) << broken;
    // The error is kept. After "5\rx" a decoder that had started over would accept the "5" as a
    // new size.
    EXPECT_EQ(decoder.Decode(&block[0], 1), -1) << "stays broken";
  }
  NtripChunkDecoder upper;
  std::string block = "1F\r\n" + std::string(31, 'u') + "\r\n";
  // Hex 1F is 16 + 15 = 31. The data is handed out at once, without waiting for the closing zero
  // chunk.
  EXPECT_EQ(upper.Decode(&block[0], static_cast<int>(block.size())), 31);
}

// With two "@" the first names the caster and the second the proxy, each with its own default
// port. A ";" normally starts the NMEA text, but in a mountpoint that begins with "?" it belongs
// to the filter and is escaped as %3b.
TEST(NtripStandAlone, UrlsParseOrNameWhatIsMissing) {
  struct Case {
    std::string url;
    const char* error;
    const char* data;
    const char* user;
    const char* password;
    const char* server;
    const char* port;
    const char* proxy;
    const char* proxyport;
    const char* nmea;
  } cases[] = {
      {"ntrip:MP1", nullptr, "MP1", "", "", "", "8110", nullptr, "2101", nullptr},
      {"ntrip:MP1/alice:pw@caster.example:2101", nullptr, "MP1", "alice", "pw", "caster.example", "2101", nullptr,
       "2101", nullptr},
      {"ntrip:MP1/alice@c@proxy:8080;$GPGGA,1*00", nullptr, "MP1", "alice", "", "c", "8110", "proxy", "8080",
       "$GPGGA,1*00"},
      {"ntrip:?STR;;DEU@c", nullptr, "?STR%3b%3bDEU", "", "", "c", "8110", nullptr, "2101", nullptr},
  };
  // Building a std::string from a null pointer is undefined, so null becomes a printable word;
  // this also keeps an unset field distinct from an empty one.
  auto text = [](const char* s) { return std::string(s != nullptr ? s : "(null)"); };
  for (const Case& c : cases) {
    NtripClientArgs args;
    EXPECT_EQ(text(geturl(c.url.c_str(), &args)), "(null)") << c.url;
    EXPECT_EQ(text(args.data), text(c.data)) << c.url;
    EXPECT_EQ(text(args.user), text(c.user)) << c.url;
    EXPECT_EQ(text(args.password), text(c.password)) << c.url;
    EXPECT_EQ(text(args.server), text(c.server)) << c.url;
    EXPECT_EQ(text(args.port), text(c.port)) << c.url;
    EXPECT_EQ(text(args.proxyhost), text(c.proxy)) << c.url;
    EXPECT_EQ(text(args.proxyport), text(c.proxyport)) << c.url;
    EXPECT_EQ(text(args.nmea), text(c.nmea)) << c.url;
  }
  // A separator makes the part after it compulsory: "MP1/alice" is accepted without a password,
  // but "MP1/u:" is not.
  struct Refusal {
    std::string url;
    const char* error;
  } refusals[] = {
      {"http:MP1", "URL must start with 'ntrip:'."},
      {"ntrip:", "Mountpoint required."},
      {"ntrip:/u:p@c", "Mountpoint required."},
      {"ntrip:MP1/", "Username cannot be empty."},
      {"ntrip:MP1/u:", "Password cannot be empty."},
      {"ntrip:MP1@", "Servername cannot be empty."},
      {"ntrip:MP1@c:", "Port cannot be empty."},
      {"ntrip:MP1@c:1@", "Proxy servername cannot be empty."},
      {"ntrip:MP1@c:1@p:", "Proxy port cannot be empty."},
      {"ntrip:MP1@c:21x", "Garbage at end of server string."},
      {"ntrip:MP1@c:1@p:2@q", "Garbage at end of server string."},
      {"ntrip:" + std::string(1000, 'm'), "Parsing buffer too short."},
  };
  for (const Refusal& r : refusals) {
    NtripClientArgs args;
    EXPECT_EQ(text(geturl(r.url.c_str(), &args)), r.error) << r.url;
  }
}

// A return of 1 means the arguments can be used; 0 covers refused values as well as a plain
// request for help.
TEST(NtripStandAlone, OptionsParseWithDefaultsAndRefuseUnknownValues) {
  struct Case {
    std::vector<std::string> argv;
    int valid;
    void (*check)(const NtripClientArgs&);
  } cases[] = {
      {{},
       1,
       [](const NtripClientArgs& a) {
         EXPECT_STREQ(a.port, "8110");
         EXPECT_STREQ(a.proxyport, "2101");
         EXPECT_EQ(a.mode, 4);
         EXPECT_EQ(a.baud, 9600);
         EXPECT_EQ(a.databits, 8);
         EXPECT_EQ(a.stopbits, 1);
       }},
      {{"-s", "caster", "-r", "2101", "-m", "MP1", "-u", "u", "-p", "pw", "-b", "-I", "-P", "2102", "-n", "$GP"},
       1,
       [](const NtripClientArgs& a) {
         EXPECT_STREQ(a.server, "caster");
         EXPECT_STREQ(a.port, "2101");
         EXPECT_STREQ(a.data, "MP1");
         EXPECT_STREQ(a.user, "u");
         EXPECT_STREQ(a.password, "pw");
         // The options -b and -I take no value, so the word after each is read as the next option.
         EXPECT_EQ(a.bitrate, 1);
         EXPECT_EQ(a.initudp, 1);
         EXPECT_EQ(a.udpport, 2102);
         EXPECT_STREQ(a.nmea, "$GP");
       }},
      {{"--server=c", "--mode",      "ntrip1",   "--baud",      "115200",     "--databits",   "7",
        "--stopbits", "2",           "--parity", "even",        "--protocol", "rtscts",       "--proxyhost",
        "ph",         "--proxyport", "3128",     "--serdevice", "/dev/ttyS1", "--serlogfile", "log"},
       1,
       [](const NtripClientArgs& a) {
         EXPECT_STREQ(a.server, "c");
         EXPECT_EQ(a.mode, 3);
         EXPECT_EQ(a.baud, 115200);
         EXPECT_EQ(a.databits, 7);
         EXPECT_EQ(a.stopbits, 2);
         EXPECT_EQ(a.parity, SerialParity_Even);
         EXPECT_EQ(a.protocol, SerialProtocol_RtsCts);
         EXPECT_STREQ(a.proxyhost, "ph");
         EXPECT_STREQ(a.proxyport, "3128");
         EXPECT_STREQ(a.serdevice, "/dev/ttyS1");
         EXPECT_STREQ(a.serlogfile, "log");
       }},
      {{"-M", "u", "-d", "OLD"},
       1,
       [](const NtripClientArgs& a) {
         EXPECT_EQ(a.mode, 5);
         // Both -d and -m fill this same field.
         EXPECT_STREQ(a.data, "OLD");
       }},
      {{"ntrip:MP2/a:b@c:2101"},
       1,
       [](const NtripClientArgs& a) {
         EXPECT_STREQ(a.data, "MP2");
         EXPECT_STREQ(a.server, "c");
         EXPECT_STREQ(a.port, "2101");
       }},
      {{"-M", "x"}, 0, nullptr},
      {{"-B", "1234"}, 0, nullptr},
      {{"-A", "9"}, 0, nullptr},
      {{"-T", "3"}, 0, nullptr},
      {{"-Y", "z"}, 0, nullptr},
      {{"-C", "q"}, 0, nullptr},
      {{"--unknown"}, 0, nullptr},
      {{"http:MP"}, 0, nullptr},
      {{"-h"}, 0, nullptr},
  };
  for (const Case& c : cases) {
    // Parsing starts after the program name, so one has to be put in front.
    std::vector<std::string> words = {"ntripclient"};
    words.insert(words.end(), c.argv.begin(), c.argv.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, which must not grow or change from here on.
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    NtripClientArgs args;
    std::string line;
    for (const std::string& w : c.argv) line += w + " ";
    // Many command lines are parsed in one process, so each call has to begin at the first word
    // again and carry nothing over.
    EXPECT_EQ(getargs(static_cast<int>(words.size()), argv.data(), &args), c.valid) << line;
    if (c.check != nullptr) c.check(args);
  }
}

TEST(NtripStandAlone, ParityAndFlowControlWords) {
  struct Case {
    const char* word;
    int ok;
    SerialParity parity;
  } parities[] = {{"none", 1, SerialParity_None}, {"no", 1, SerialParity_None},   {"N", 1, SerialParity_None},
                  {"odd", 1, SerialParity_Odd},   {"O", 1, SerialParity_Odd},     {"Even", 1, SerialParity_Even},
                  {"e", 1, SerialParity_Even},    {"mark", 0, SerialParity_None}, {"", 0, SerialParity_None}};
  for (const Case& c : parities) {
    // Starts at a value that is neither answer, so a function that forgot to set it would fail.
    // The flag is needed because an unknown word also returns SerialParity_None.
    int ok = -1;
    EXPECT_EQ(SerialGetParity(c.word, &ok), c.parity) << c.word;
    EXPECT_EQ(ok, c.ok) << c.word;
  }
  // Case is ignored, "-", "_" and a blank are all accepted between the halves, and either half or
  // a first letter can be enough.
  struct Flow {
    const char* word;
    int ok;
    SerialProtocol protocol;
  } flows[] = {{"xonxoff", 1, SerialProtocol_XonXoff},  {"xon_xoff", 1, SerialProtocol_XonXoff},
               {"XON-XOFF", 1, SerialProtocol_XonXoff}, {"xon xoff", 1, SerialProtocol_XonXoff},
               {"xoff", 1, SerialProtocol_XonXoff},     {"rtscts", 1, SerialProtocol_RtsCts},
               {"rts-cts", 1, SerialProtocol_RtsCts},   {"cts", 1, SerialProtocol_RtsCts},
               {"R", 1, SerialProtocol_RtsCts},         {"none", 1, SerialProtocol_None},
               {"n", 1, SerialProtocol_None},           {"dtr", 0, SerialProtocol_None}};
  for (const Flow& f : flows) {
    int ok = -1;
    EXPECT_EQ(SerialGetProtocol(f.word, &ok), f.protocol) << f.word;
    EXPECT_EQ(ok, f.ok) << f.word;
  }
}

TEST(NtripStandAlone, SerialPortIsSetUpRawAndRestored) {
  station_test::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  serial port;
  // Failure is told as a text and success as a null pointer, the reverse of a usual true or false
  // result.
  EXPECT_STREQ(SerialInit(&port, "/nonexistent/tty", 9600, 1, SerialProtocol_None, SerialParity_None, 8),
               "could not open serial port");
  // A pty keeps 8 bits without parity whatever it is asked; the rest shows.
  ASSERT_EQ(SerialInit(&port, pty.port.c_str(), 115200, 2, SerialProtocol_RtsCts, SerialParity_Even, 7), nullptr);
  termios now{};
  ASSERT_EQ(tcgetattr(port.Stream, &now), 0);
  EXPECT_TRUE(now.c_cflag & CSTOPB);
  EXPECT_TRUE(now.c_cflag & CRTSCTS);
  EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B115200));
  // In canonical mode the "xy" sent below, which has no line end, would not be readable.
  EXPECT_EQ(now.c_lflag & ICANON, 0u);
  EXPECT_TRUE(fcntl(port.Stream, F_GETFL) & O_NONBLOCK);

  char buffer[16];
  EXPECT_EQ(SerialRead(&port, buffer, sizeof buffer), 0) << "nothing there: would block";
  EXPECT_EQ(SerialWrite(&port, "ab\n", 3), 3);
  char got[3];
  ASSERT_EQ(read(pty.board, got, 3), 3);
  // Output processing would have turned the line feed into CR LF, and the third byte read would be
  // CR.
  EXPECT_EQ(std::string(got, 3), "ab\n");
  ASSERT_TRUE(pty.Send("xy"));
  // The port does not block, so a read made before the bytes have crossed the pty would return 0.
  usleep(20000);
  EXPECT_EQ(SerialRead(&port, buffer, sizeof buffer), 2);
  SerialFree(&port);
  EXPECT_EQ(port.Stream, -1);
  EXPECT_EQ(SerialRead1(-1, buffer, 1), -1);
}

// A pipe stands in for the board port. The three results must stay distinct: a count may be less
// than asked, 0 means try later, and -1 is an error.
TEST(NtripBoardPort, LockedWriteReportsCountWouldBlockAndError) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  EXPECT_EQ(SerialWriteMessage(ends[1], "abc", 3), 3);
  const std::string big(1 << 20, 'b');
  int total = 0;
  // Nobody reads, so the pipe fills: the first write takes what fits of the 1 MiB and a later one
  // ends the loop. A blocking descriptor would hang here.
  for (int n; (n = SerialWriteMessage(ends[1], big.data(), static_cast<int>(big.size()))) > 0;) total += n;
  EXPECT_GT(total, 0);
  EXPECT_EQ(SerialWriteMessage(ends[1], "x", 1), 0) << "a full pipe would block";
  EXPECT_EQ(SerialWriteMessage(-1, "x", 1), -1);
  // The read end stays open until now because writing to a pipe without a reader raises SIGPIPE or
  // fails instead of reporting a full pipe.
  close(ends[0]);
  close(ends[1]);
}
