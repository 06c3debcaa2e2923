// The board's status logs: satellite status (925), PSRPOS, BESTXYZ and
// PSRDOP, from small frames that show each layout rule and from real
// captures checked field by field against the receiver maker's own ASCII
// conversion of the same logs (the .ASC files beside the captures).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "GNSSFrames.h"
#include "GNSS_StatusLogs.h"
#include "TestSupport.h"

using namespace Vandra_Module;
using station_test::M925Body;
using station_test::M925Entry;
using station_test::NovatelFrame;

namespace {

// Sends the body through the real framer, so the decoders get a message as they would from a
// stream. Week and time are fixed at 2000 and 345600000 ms. With no frame at all, at(0) throws
// instead of handing back a bad reference.
GNSS_NovatelMessage Framed(uint16_t log, const std::string& body) {
  const auto frames = station_test::FrameAll<GNSS_NovatelMessage>(NovatelFrame(log, 2000, 345600000, body));
  EXPECT_EQ(frames.size(), 1u);
  return frames.at(0);
}

// The type of the argument sets the width of the field: 32.5 adds 8 bytes, -29.2f adds 4. Bytes go
// in host order with no padding, so a body is laid out exactly by the order of the calls.
template <typename T>
void Append(std::string& s, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  s.append(bytes, sizeof(T));
}

}  // namespace

TEST(StatusLogs, SatelliteStatusRecords) {
  GNSS_Message_Type::Init();
  // Number, azimuth, elevation. Galileo stands before GPS on purpose: a value left over from the
  // first record would show up in the second.
  const std::vector<M925Entry> sats = {{81, 270, 45}, {5, 90, 12}, {145, 359, 80}};

  // Every record present with every block, then the first satellite again
  // with no blocks at all.
  GNSS_M925B all(Framed(925, M925Body(3, 0x1F, 0xFF, sats)));
  EXPECT_TRUE(all.valid);
  EXPECT_EQ(all.messageType.toString(), "M925.B");
  EXPECT_EQ(all.Status[0], 88);
  EXPECT_EQ(all.Status[1], 3);
  EXPECT_EQ(all.Status[15], 0x40);
  EXPECT_EQ(all.Doubles[2], 1e9);
  EXPECT_EQ(all.Floats[3], 4.0f);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(all.Bytes), 4), "WXYZ");
  ASSERT_EQ(all.Satellites.size(), 3u);
  const auto& gal = all.Satellites[0];
  EXPECT_EQ(gal.PRN, 81);
  EXPECT_EQ(gal.Azimuth, 270);
  EXPECT_EQ(gal.Elevation, 45);
  EXPECT_EQ(gal.Signal[4][3], 44);  // block 4 is the last 4 bytes of a 24-byte record
  EXPECT_EQ(gal.AltBOC, 81);
  EXPECT_EQ(gal.CodeType, 0);
  EXPECT_EQ(gal.GetSatelSystem(), 3);
  // Galileo numbers start at 71, so 81 is the 11th of them.
  EXPECT_EQ(gal.GetPrnOffset(), 11);
  EXPECT_EQ(all.Satellites[1].AltBOC, 0);  // GPS after Galileo: nothing carried over
  EXPECT_EQ(all.Satellites[2].GetSatelSystem(), 4);
  EXPECT_EQ(all.Satellites[2].Azimuth, 359);

  struct Case {
    const char* what;
    std::string body;
    size_t records;
    bool valid;
    int codeType;
  };
  // Mask 0x05 selects two blocks, so a record takes 4 + 2 * 4 = 12 bytes. With one byte gone the
  // third record is incomplete: the two whole ones are kept and the log is marked invalid.
  std::string cut = M925Body(3, 0x05, 0xBF, sats);
  cut.resize(cut.size() - 1);
  // The expected code type follows bit 0x40 of the third argument alone: 0x40 and 0xFF give 0,
  // while 0x00 and 0xBF, which has every other bit set, give 2. A count larger than the body can
  // hold yields the records that are there, with valid false.
  const Case cases[] = {
      {"mask 0: 4-byte records", M925Body(3, 0x00, 0x00, sats), 3, true, 2},
      {"mask bits above 4 ignored", M925Body(3, 0xE0, 0x40, sats), 3, true, 0},
      {"no records", M925Body(0, 0x1F, 0x00, {}), 0, true, 2},
      {"last record cut short", cut, 2, false, 2},
      {"count beyond the body", M925Body(200, 0x01, 0x00, sats), 3, false, 2},
      {"fixed part cut short", M925Body(3, 0x01, 0x00, {}).substr(0, 70), 0, false, 2},
  };
  for (const Case& c : cases) {
    GNSS_M925B log(Framed(925, c.body));
    EXPECT_EQ(log.valid, c.valid) << c.what;
    ASSERT_EQ(log.Satellites.size(), c.records) << c.what;
    for (const auto& s : log.Satellites) {
      EXPECT_EQ(s.CodeType, c.codeType) << c.what;
      // The pointer difference is the index of the record. A wrong record length would shift the
      // second and later records, and their azimuths would no longer match the input.
      EXPECT_EQ(s.Azimuth, sats.at(&s - log.Satellites.data()).azimuth) << c.what;  // records stay aligned
      // Byte 6 of the body holds the block mask, of which the low five bits count. 0xE0 therefore
      // selects nothing, just like 0, and each block must stay zero.
      if (static_cast<uint8_t>(c.body[6] & 0x1F) == 0)
        for (const auto& block : s.Signal) EXPECT_EQ(block[0] | block[1] | block[2] | block[3], 0) << c.what;
    }
  }
  // Mask 0x05: blocks 0 and 2 are read, in that order, and 1, 3, 4 stay zero.
  GNSS_M925B sparse(Framed(925, M925Body(1, 0x05, 0, {{7, 1, 2}})));
  // The checked bytes fit 10 * block + index + 1: 21 opens block 2, and 44 above is byte 3 of
  // block 4. Block 2 stored in the next free slot would put 21 into Signal[1].
  EXPECT_EQ(sparse.Satellites.at(0).Signal[0][0], 1);
  EXPECT_EQ(sparse.Satellites.at(0).Signal[1][0], 0);
  EXPECT_EQ(sparse.Satellites.at(0).Signal[2][0], 21);
  EXPECT_EQ(sparse.Satellites.at(0).Signal[3][0], 0);
}

TEST(StatusLogs, PositionAndPrecisionLayouts) {
  GNSS_Message_Type::Init();
  // The fields add up to 72 bytes: two integers (8), three doubles (24), undulation and datum (8),
  // three sigmas (12), station id (4), two ages (8) and eight single bytes.
  std::string psrpos;
  Append<int32_t>(psrpos, 0);
  Append<int32_t>(psrpos, 16);
  Append(psrpos, 32.5);
  Append(psrpos, -85.25);
  Append(psrpos, 199.75);
  Append(psrpos, -29.2f);
  Append<int32_t>(psrpos, 61);
  for (float f : {1.25f, 1.5f, 2.75f}) Append(psrpos, f);
  // The explicit length keeps the zero bytes; built from the literal alone, the string would end
  // after "0" and all later fields would move up by three bytes.
  psrpos += std::string("0\0\0\0", 4);
  Append(psrpos, 3.5f);
  Append(psrpos, 0.5f);
  // 0xA1 to 0xA4 fill the bytes between the checked ones, so that a field read from a neighbouring
  // offset gives a wrong value rather than a plausible zero.
  psrpos += std::string("\x0C\x0B\xA1\xA2\xA3\x06\xA4\x03", 8);
  // Bytes beyond the 72 are accepted and do not disturb the fields.
  GNSS_PSRPOSB pos(Framed(47, psrpos + "trailing fields"));
  EXPECT_TRUE(pos.valid);
  EXPECT_EQ(pos.PositionType, 16);
  EXPECT_EQ(pos.Latitude, 32.5);
  EXPECT_EQ(pos.Longitude, -85.25);
  EXPECT_EQ(pos.Height, 199.75);
  EXPECT_EQ(pos.Undulation, -29.2f);
  EXPECT_EQ(pos.DatumId, 61);
  EXPECT_EQ(pos.HeightSigma, 2.75f);
  EXPECT_EQ(pos.StationId, std::string("0\0\0\0", 4));
  EXPECT_EQ(pos.DifferentialAge, 3.5f);
  EXPECT_EQ(pos.SolutionAge, 0.5f);
  EXPECT_EQ(pos.TrackedSatellites, 12);
  EXPECT_EQ(pos.SolutionSatellites, 11);
  EXPECT_EQ(pos.ExtendedSolutionStatus, 6);
  EXPECT_EQ(pos.SignalMask, 3);
  // One byte short of the 72.
  GNSS_PSRPOSB shortPos(Framed(47, psrpos.substr(0, 71)));
  EXPECT_FALSE(shortPos.valid);
  EXPECT_EQ(shortPos.Latitude, 0);  // too short for its fields: nothing decoded

  std::string xyz;
  Append<int32_t>(xyz, 0);
  Append<int32_t>(xyz, 50);
  for (double v : {423321.7453, -5361647.0099, 3417282.4102}) Append(xyz, v);
  GNSS_BESTXYZB best(Framed(241, xyz + std::string(80, '\x11')));
  EXPECT_TRUE(best.valid);
  EXPECT_EQ(best.PositionType, 50);
  EXPECT_EQ(best.Z, 3417282.4102);
  // These 28 bytes hold X and Y whole and cut Z in half. X must still read 0, since the length is
  // checked for all fields together and not one by one.
  GNSS_BESTXYZB cutXyz(Framed(241, xyz.substr(0, 28)));
  EXPECT_FALSE(cutXyz.valid);
  EXPECT_EQ(cutXyz.X, 0);  // the recording channels wait for a non-zero X

  struct Dop {
    float pdop, hdop, vdop;
  };
  // VDOP is not in the log but derived as sqrt(PDOP² - HDOP²): 4 - 1.44 = 2.56 gives 1.6. In the
  // second case 1 - 2.25 is negative, and the result is NaN although the log stays valid.
  for (const Dop& d : {Dop{2.0f, 1.2f, 1.6f}, Dop{1.0f, 1.5f, NAN}}) {
    std::string body;
    for (float f : {3.0f, d.pdop, d.hdop, 1.1f, 0.9f}) Append(body, f);
    GNSS_PSRDOPB dop(Framed(174, body + "cut-off and PRNs"));
    EXPECT_TRUE(dop.valid);
    EXPECT_EQ(dop.GDOP, 3.0f);
    EXPECT_EQ(dop.TDOP, 0.9f);
    // NaN is unequal even to itself, so it needs its own check.
    if (std::isnan(d.vdop)) EXPECT_TRUE(std::isnan(dop.VDOP));
    else EXPECT_FLOAT_EQ(dop.VDOP, d.vdop);
  }
  // Five bytes cannot hold the five floats, which take 20.
  EXPECT_FALSE(GNSS_PSRDOPB(Framed(174, "short")).valid);

  // The ionosphere logs are carried as framed.
  const GNSS_NovatelMessage tec = Framed(1502, "TEC grid");
  EXPECT_EQ(GNSS_IONOSCIN1502(tec).raw, tec.raw);
  EXPECT_EQ(GNSS_IONOSCIN1502(tec).messageType.toString(), "TECINFO.B");

  // The latest-message slots start at zero.
  EXPECT_EQ(GNSS_BESTXYZB().X, 0);
  EXPECT_TRUE(GNSS_M925B().Satellites.empty());
  EXPECT_TRUE(GNSS_PSRPOSB().StationId.empty());
}

// ---------------------------------------------------------------------------
// Real captures: every PSRPOS, PSRDOP and BESTXYZ frame against the ASCII
// line of the same log and time in the maker's conversion (.ASC).

namespace {

// "#NAMEA,...,week,seconds,...;f0,f1,..." lines of one log, keyed by
// "week/milliseconds".
std::map<std::string, std::vector<std::string>> AsciiLogs(const std::string& path, const std::string& name) {
  std::map<std::string, std::vector<std::string>> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The two extra characters are the leading "#" and the "A" that marks the ASCII form: "PSRPOS"
    // matches lines starting with "#PSRPOSA".
    if (line.compare(0, name.size() + 2, "#" + name + "A") != 0) continue;
    const size_t semi = line.find(';');
    std::vector<std::string> header, fields;
    // The data part runs from after the semicolon up to the "*" before the checksum, which would
    // otherwise stick to the last field.
    std::stringstream h(line.substr(0, semi)), f(line.substr(semi + 1, line.find('*') - semi - 1));
    for (std::string x; std::getline(h, x, ',');) header.push_back(x);
    for (std::string x; std::getline(f, x, ',');) fields.push_back(x);
    // Rounded, not truncated: seconds times 1000 may land just below the whole millisecond, and
    // the key would then miss its frame. Week 2000 with 345600.25 s becomes "2000/345600250".
    const long ms = std::lround(std::atof(header.at(6).c_str()) * 1000);
    out[header.at(5) + "/" + std::to_string(ms)] = fields;
  }
  return out;
}

// Text that is not a number reads as 0, while a missing field throws.
double Num(const std::vector<std::string>& f, size_t i) { return std::atof(f.at(i).c_str()); }

}  // namespace

TEST(StatusLogs, AgreeWithTheMakersAsciiConversion) {
  GNSS_Message_Type::Init();
  struct Case {
    const char* capture;
    const char* ascii;
    int psrpos, psrdop, bestxyz;
  };
  // The frame counts expected per capture keep the test from passing when the framer finds nothing
  // to compare.
  const Case cases[] = {
      {"gavlab-novatel/test1_rcvr1.dat", "gavlab-novatel/test1_rcvr1.ASC", 0, 0, 556},
      {"gavlab-novatel/ParsingData.GPS", "gavlab-novatel/ParsingData.ASC", 1, 4, 0},
      {"gavlab-novatel/OnceEachAgain.GPS", "gavlab-novatel/OnceEachAgain.ASC", 1, 1, 1},
  };
  for (const Case& c : cases) {
    const std::string capture = station_test::TestDataPath(c.capture);
    const std::string ascii = station_test::TestDataPath(c.ascii);
    // Ends the whole test, not just this capture; those later in the list are not compared either.
    if (capture.empty() || ascii.empty()) GTEST_SKIP() << "receiver capture '" << c.capture << "' not found";
    const auto pos = AsciiLogs(ascii, "PSRPOS");
    const auto dop = AsciiLogs(ascii, "PSRDOP");
    const auto xyz = AsciiLogs(ascii, "BESTXYZ");
    int seen[3] = {0, 0, 0};
    for (const auto& frame : station_test::FrameAll<GNSS_NovatelMessage>(station_test::ReadFileBytes(capture))) {
      // Must be spelled exactly as in AsciiLogs. A frame without its ASCII line makes at(key)
      // throw, which fails the test.
      const std::string key = std::to_string(frame.week) + "/" + std::to_string(frame.milliseconds);
      const std::string& name = frame.messageType.name;
      if (name == "PSRPOS") {
        GNSS_PSRPOSB log(frame);
        const auto& f = pos.at(key);
        ++seen[0];
        EXPECT_TRUE(log.valid);
        EXPECT_EQ(log.SolutionStatus, 0) << f[0];  // SOL_COMPUTED
        EXPECT_EQ(log.PositionType, 16) << f[1];   // SINGLE
        // Tolerances are half a unit of a decimal place, to allow for rounding in the text: 5e-12
        // for eleven decimals, 5e-5 for four, 5e-4 for three.
        EXPECT_NEAR(log.Latitude, Num(f, 2), 5e-12);
        EXPECT_NEAR(log.Longitude, Num(f, 3), 5e-12);
        EXPECT_NEAR(log.Height, Num(f, 4), 5e-5);
        EXPECT_NEAR(log.Undulation, Num(f, 5), 5e-5);
        EXPECT_EQ(log.DatumId, 61) << f[6];  // WGS84
        EXPECT_NEAR(log.LatitudeSigma, Num(f, 7), 5e-5);
        EXPECT_NEAR(log.LongitudeSigma, Num(f, 8), 5e-5);
        EXPECT_NEAR(log.HeightSigma, Num(f, 9), 5e-5);
        EXPECT_NEAR(log.DifferentialAge, Num(f, 11), 5e-4);
        EXPECT_NEAR(log.SolutionAge, Num(f, 12), 5e-4);
        EXPECT_EQ(log.TrackedSatellites, std::atoi(f.at(13).c_str()));
        EXPECT_EQ(log.SolutionSatellites, std::atoi(f.at(14).c_str()));
        // The ASCII form writes this field and the signal mask in hexadecimal, hence base 16.
        EXPECT_EQ(log.ExtendedSolutionStatus, std::strtol(f.at(18).c_str(), nullptr, 16));
        EXPECT_EQ(log.SignalMask, std::strtol(f.at(20).c_str(), nullptr, 16));
      } else if (name == "PSRDOP") {
        GNSS_PSRDOPB log(frame);
        const auto& f = dop.at(key);
        ++seen[1];
        EXPECT_TRUE(log.valid);
        // In the order of the ASCII fields 0 to 4.
        const float values[] = {log.GDOP, log.PDOP, log.HDOP, log.HTDOP, log.TDOP};
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(values[i], Num(f, static_cast<size_t>(i)), 5e-5) << key;
        // Checked against the formula, as VDOP is computed by the decoder and not taken from the
        // log.
        EXPECT_FLOAT_EQ(log.VDOP, std::sqrt(log.PDOP * log.PDOP - log.HDOP * log.HDOP));
      } else if (name == "BESTXYZ") {
        GNSS_BESTXYZB log(frame);
        const auto& f = xyz.at(key);
        ++seen[2];
        EXPECT_TRUE(log.valid);
        // Frames without a solution may occur here, so the check is that status 0 and the text
        // SOL_COMPUTED go together, in both directions.
        EXPECT_EQ(log.SolutionStatus == 0, f[0] == "SOL_COMPUTED") << key;
        EXPECT_NEAR(log.X, Num(f, 2), 5e-5) << key;
        EXPECT_NEAR(log.Y, Num(f, 3), 5e-5) << key;
        EXPECT_NEAR(log.Z, Num(f, 4), 5e-5) << key;
      }
    }
    EXPECT_EQ(seen[0], c.psrpos) << c.capture;
    EXPECT_EQ(seen[1], c.psrdop) << c.capture;
    EXPECT_EQ(seen[2], c.bestxyz) << c.capture;
  }
}
