// The reader of HTTP chunks that NTRIP 2.0 streams come in (a caster's
// answer to the client, a source's body to the caster): what it lets
// through is a peer's data, so framing, trailers and whatever follows the
// end or a break never are; read whole or a byte at a time, it gives the
// same.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NtripChunks.h"

using Vandra_Module::HttpChunkReader;

namespace {

struct Read {
  std::string data;
  bool last = false;  // a last chunk came
  HttpChunkReader reader;
};

Read Whole(const std::string& coded) {
  Read r;
  r.last = r.reader.Read(coded.data(), coded.size(), r.data);
  return r;
}

Read ByteByByte(const std::string& coded) {
  Read r;
  for (char c : coded) r.last |= r.reader.Read(&c, 1, r.data);
  return r;
}

}  // namespace

TEST(HttpChunkReader, PassesOnlyChunkDataAndStopsAtTheEndOrTheFirstFault) {
  // Size lines of 256 bytes (the bound) and 257, line ends included.
  const std::string line256 = "1;" + std::string(252, 'x') + "\r\n";
  const std::string line257 = "1;" + std::string(253, 'x') + "\r\n";
  struct Case {
    const char* what;
    std::string coded;
    std::string data;
    bool ended, broken;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {"chunks with extensions, blanks and bare LF line ends",
       "5\r\nHELLO\r\n3;name=value;flag\r\nabc\r\n0a \t;x=\"q d\"\nfirst line\n", "HELLOabcfirst line", false, false,
       ""},
      {"leading zeros, and the largest size 64 bits hold", "0003\r\nabc\r\nFFFFFFFFFFFFFFFF\r\nxyz", "abcxyz", false,
       false, ""},
      {"a size line at the bound", line256 + "Z\r\n", "Z", false, false, ""},
      {"the last chunk ends it: trailers and what follows are not data",
       "2\r\nok\r\n0;end\r\nab: trailer\r\n\r\n5\r\nAFTER\r\n", "ok", true, false, ""},
      {"a size beyond 64 bits (2^80-1)", "2\r\nok\r\nFFFFFFFFFFFFFFFFFFFF\r\nFRAMING\r\n", "ok", false, true,
       "chunk size beyond 64 bits: \"FFFFFFFFFFFFFFFFFFFF\""},
      {"100 hex digits", "2\r\nok\r\n" + std::string(100, '7') + "\r\n5\r\nHELLO\r\n", "ok", false, true,
       "chunk size beyond 64 bits: \"" + std::string(64, '7') + "...\""},
      {"junk for a size", "2\r\nok\r\nzz junk\r\n5\r\nHELLO\r\n", "ok", false, true,
       "chunk size line not valid: \"zz junk\""},
      {"an empty size line", "2\r\nok\r\n\r\n5\r\nHELLO\r\n", "ok", false, true, "chunk size line not valid: \"\""},
      {"a blank before the size", " 5\r\nHELLO\r\n", "", false, true, "chunk size line not valid: \" 5\""},
      {"a control byte among the extensions", "5;a\rb\r\nHELLO\r\n", "", false, true,
       "chunk size line not valid: \"5;a\\x0db\""},
      {"a size line past the bound", line257 + "Z\r\n", "", false, true,
       "chunk size line longer than 256 bytes: \"1;" + std::string(62, 'x') + "...\""},
      {"no line end within the bound", "2\r\nok\r\n" + std::string(1000, '1'), "ok", false, true,
       "chunk size line longer than 256 bytes: \"" + std::string(64, '1') + "...\""},
      {"data not followed by its line end", "5\r\nHELLOX\r\n5\r\nWORLD\r\n", "HELLO", false, true,
       "no line end after a chunk's data: \"X\""},
      {"a CR after data that no LF follows", "5\r\nHELLO\r\r\n", "HELLO", false, true,
       "no line end after a chunk's data: \"\\x0d\\x0d\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Read& r : {Whole(c.coded), ByteByByte(c.coded)}) {
      EXPECT_EQ(r.data, c.data);
      EXPECT_EQ(r.last, c.ended);
      EXPECT_EQ(r.reader.ended(), c.ended);
      EXPECT_EQ(r.reader.broken(), c.broken);
      EXPECT_EQ(r.reader.fault(), c.fault);
    }
  }
}

TEST(HttpChunkReader, AfterTheEndOrABreakNothingMoreIsData) {
  for (const std::string& coded : {std::string("1\r\na\r\n0\r\n"), std::string("1\r\na\r\nzz\r\n")}) {
    Read r = Whole(coded);
    const std::string more = "5\r\nHELLO\r\n0\r\n\r\n";
    std::string out;
    EXPECT_FALSE(r.reader.Read(more.data(), more.size(), out));
    EXPECT_EQ(out, "");
  }
  // What is framed as chunks reads back as it was.
  std::string framed;
  Vandra_Module::AppendHttpChunk("\r\n0\r\n\r\n", 7, framed);
  Vandra_Module::AppendHttpChunk("", 0, framed);
  Read r = Whole(framed);
  EXPECT_EQ(r.data, "\r\n0\r\n\r\n");
  EXPECT_FALSE(r.reader.ended() || r.reader.broken());
}
