// The field codec's rules and the rows of the TCP data channels, on a
// bridge object without segments: what a field list renders from the
// copies, what a value string stores, and which bytes a store marks for the
// write-back. Locations are checked at the byte offsets of the shared
// records, written out here rather than taken from the layout header.

#include "codec_fixture.h"
#include "webjni_codec_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace webjni;

namespace {

// Byte offset of the 704-byte record of a TCP channel, counted from zero. Channel 2 starts at 2828
// + 1408 = 4236, so its server port at +8 lies at 4244.
constexpr std::size_t Channel(int i) { return 2828 + 704 * static_cast<std::size_t>(i); }

using webjni_test::Codec;

// A reply holds one hash per name, known or not, so values can be matched to names by position. An
// unknown name leaves its place empty instead of moving the later ones up.
TEST_F(Codec, RendersOneValuePerNameAfterAHash) {
  EXPECT_EQ(sv._Get("", 0), "");
  EXPECT_EQ(sv._Get("NoSuchField", 0), "#");
  EXPECT_EQ(sv._Get("NoSuchField # NoSuchField", 0), "##");
  PutInt(Channel(2) + 8, 2101);
  Cfg()[Channel(2) + 1] = 1;
  // Instance 2 is the third channel and Ethi renders it as 3: the instance counts from zero, the
  // form from one.
  EXPECT_EQ(sv._Get("Ethi # EthEnable # EthServerPort", 2), "#3#1#2101");
  EXPECT_EQ(sv._Get("EthServerPort # EthServerPort", 2), "#2101#2101");
}

TEST_F(Codec, ConstantsRenderFixedTextsAndStoreNothing) {
  const std::string names = "0 # null # NONE # 0.000000 # web0.9 # Tesrik # EthIonoScinInterval # RecIonoScinInterval";
  EXPECT_EQ(sv._Get(names, 0), "#0#null#NONE#0.000000#web0.9#Tesrik#1#1");
  // Eight values for eight names, so a constant that did reach a field would leave a marked range
  // behind.
  Store(names, "5#5#5#5#5#5#5#5");
  EXPECT_TRUE(sv.StoredRanges().empty());
}

TEST_F(Codec, IndexFieldChoosesTheChannelOfTheNamesAfterIt) {
  Store("Ethi # EthServerPort", "3#2101");
  EXPECT_EQ(Int(4244), 2101);
  EXPECT_EQ(Marked(), Range("config", 4244, 4));

  // A second index redirects the rest of the list: 80 goes to channel 0 and 90 to channel 4.
  Store("Ethi # EthServerPort # Ethi # EthServerPort", "1#80#5#90");
  EXPECT_EQ(Int(Channel(0) + 8), 80);
  EXPECT_EQ(Int(Channel(4) + 8), 90);
}

TEST_F(Codec, ARowWithoutAValidChannelReadsAndStoresNothing) {
  PutInt(Channel(0) + 8, 7);
  for (int instance : {-1, 5, 1000}) EXPECT_EQ(sv._Get("EthServerPort # EthServerIP", instance), "##") << instance;
  EXPECT_EQ(sv._Get("Ethi", 5), "#6");  // the index itself still renders

  const std::string rows = "EthServerPort # EthServerIP # EthMsmType # EthRtcmMsmInterval # EthIono";
  const std::string values = "5#x#5#1|1|1|1|1#1|1|1|1";
  // A store starts with no channel chosen, so values ahead of the first index are dropped rather
  // than landing in channel 0.
  Store(rows, values);  // no index field came first
  EXPECT_TRUE(sv.StoredRanges().empty());
  // None of these selects one of the five channels: 0 gives instance -1, 6 gives 5, and abc counts
  // as 0. The number too large for an int must not wrap round to a valid index.
  for (const char* index : {"0", "6", "-3", "abc", "99999999999"}) {
    Store("Ethi # " + rows, std::string(index) + "#" + values);
    EXPECT_TRUE(sv.StoredRanges().empty()) << '"' << index << '"';
  }
  EXPECT_EQ(Int(Channel(0) + 8), 7);
  // The link-state byte has a bit for eight channels.
  Store("Ethi # EthLinkState", "9#1");
  EXPECT_TRUE(sv.StoredRanges().empty());
}

TEST_F(Codec, StoresFollowTheConversionRules) {
  // Numbers are read leniently: abc gives 0, 2.9 loses its fraction, and 300 leaves 300 - 256 = 44
  // in its byte.
  Store("Ethi # EthEnable # EthServerPort # EthLocalPort # EthDataStreamType", "1#300#-1#abc#2.9");
  EXPECT_EQ(Cfg()[Channel(0) + 1], 44);  // low 8 bits of 300
  EXPECT_EQ(Int(Channel(0) + 8), -1);
  EXPECT_EQ(Int(Channel(0) + 76), 0);
  EXPECT_EQ(Cfg()[Channel(0) + 80], 2);
  EXPECT_EQ(sv._Get("EthEnable # EthServerPort # EthAvailable", 0), "#44#4294967295#44");  // ports read unsigned
}

TEST_F(Codec, TextsStoreCutAndEmptyValuesAsABlank) {
  Store("Ethi # EthServerIP", "1#");
  EXPECT_EQ(TextAt(Channel(0) + 12), " ");
  EXPECT_EQ(sv._Get("EthServerIP", 0), "# ");
  // The 80 letters are cut to 63, which keeps the last of the 64 bytes for the ending zero.
  Store("Ethi # EthServerIP", "1#" + std::string(80, 'h'));
  EXPECT_EQ(TextAt(Channel(0) + 12), std::string(63, 'h'));
  // The whole field is marked, not just the text, so the tail of a longer earlier text is replaced
  // as well.
  EXPECT_EQ(Marked(), Range("config", Channel(0) + 12, 64));
}

TEST_F(Codec, AStoredHashRendersAsABlankSoLaterValuesKeepTheirPlace) {
  std::strcpy(reinterpret_cast<char*>(Cfg() + Channel(0) + 12), "mount#point");
  PutInt(Channel(0) + 8, 2101);
  const std::string reply = sv._Get("Ethi # EthServerIP # EthServerPort", 0);
  EXPECT_EQ(reply, "#1#mount point#2101");
  // With the hash left in, the reply would split into 1, mount, point and 2101, and position 2
  // would hold "point" instead of the port.
  EXPECT_EQ(jnishm::split(reply, "#").at(2), "2101");
}

TEST_F(Codec, AnEmptyFirstValueIsABlankLikeTheOthers) {
  // Without the blank every value would move up one name: "2101" would
  // choose channel 2100, and nothing would be stored.
  Store("Ethi # EthServerPort # Ethi # EthServerPort", "#2101#2#80");
  // The blank counts as index 0, which is no channel, so 2101 is dropped; the pair 2 and 80 then
  // fills channel 1.
  EXPECT_EQ(Int(Channel(1) + 8), 80);
  EXPECT_EQ(Marked(), Range("config", Channel(1) + 8, 4));
}

TEST_F(Codec, ValuesAndNamesPairUpToTheShorterList) {
  PutInt(Channel(0) + 76, 11);
  // EthLocalPort gets no value and keeps its 11. In the next store the surplus 5, 6 and 7 have no
  // name and are ignored.
  Store("Ethi # EthServerPort # EthLocalPort", "1#2101");
  EXPECT_EQ(Int(Channel(0) + 8), 2101);
  EXPECT_EQ(Int(Channel(0) + 76), 11);
  Store("Ethi # EthServerPort", "1#2102#5#6#7");
  EXPECT_EQ(Int(Channel(0) + 8), 2102);
  EXPECT_EQ(Marked(), Range("config", Channel(0) + 8, 4));
}

TEST_F(Codec, MsmIntervalsFollowTheMsmType) {
  // The type stored first already decides where the intervals after it go: type 5 uses the list at
  // +108, type 7 the one at +156.
  Store("Ethi # EthMsmType # EthRtcmMsmInterval", "2#5#1|1|1|1|1");
  EXPECT_EQ(Cfg()[Channel(1) + 82], 5);
  EXPECT_EQ(Floats(Channel(1) + 108, 6), (std::vector<float>{1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(sv._Get("EthRtcmMsmInterval", 1), "#1|1|1|1|1");
  PutFloats(Channel(1) + 156, {7, 6, 5, 4, 3});
  Store("Ethi # EthMsmType", "2#7");
  EXPECT_EQ(sv._Get("EthRtcmMsmInterval", 1), "#7|6|5|4|3");

  // Type 9 has no interval list, so the five 2s go nowhere and reading gives five zeros.
  Store("Ethi # EthMsmType # EthRtcmMsmInterval", "2#9#2|2|2|2|2");
  EXPECT_EQ(Marked(), Range("config", Channel(1) + 82, 1));  // only the type
  EXPECT_EQ(sv._Get("EthRtcmMsmInterval", 1), "#0|0|0|0|0");
}

TEST_F(Codec, IonosphereAndWaterVapourIntervalsKeepTheirDecimals) {
  // Four names write four neighbouring floats, from +688 up to the end of the 704-byte record;
  // EthIono reads them back as one list.
  Store("Ethi # EthPWV # Eth1501 # Eth1502 # Eth1503", "1#0.5#2.25#7#x");
  EXPECT_EQ(Floats(Channel(0) + 688, 4), (std::vector<float>{0.5f, 2.25f, 7, 0}));
  EXPECT_EQ(sv._Get("EthIono", 0), "#0.5|2.25|7|0");
  EXPECT_EQ(sv._Get("EthPWV # Eth1501", 0), "##");  // write-only names
}

TEST_F(Codec, LinkStateBitsAreTheStationsExceptTheOneStored) {
  sv.EthLinkBits = 0b00101;
  std::string all;
  for (int i = 0; i < 5; ++i) all += sv._Get("EthLinkState", i);
  EXPECT_EQ(all, "#1#0#1#0#0");
  EXPECT_EQ(sv._Get("EthLinkState", 8), "#");

  sv._ReadShm();  // refreshes the bits from the (zero) copy
  sv.EthLinkBits = 0b00101;
  // From 00101, the 1 for channel 2 sets bit 1 and the 0 for channel 3 clears bit 2, which gives
  // 00011. The marks name just these two bits by their masks, 2 and 4.
  EXPECT_EQ(sv._Set("Ethi # EthLinkState # Ethi # EthLinkState", "2#1#3#0"), 1);
  EXPECT_EQ(sv.EthLinkBits.to_ulong(), 0b00011u);
  EXPECT_EQ(Marked(), (std::set<std::string>{"monitor+39/2", "monitor+39/4"}));
}

// Channel 2 (instance 1) with every field of the form set apart.
TEST_F(Codec, TheTcpFormRendersEveryFieldFromItsOffset) {
  const std::size_t c = Channel(1);
  Cfg()[c + 1] = 1;
  PutInt(c + 4, 2);
  PutInt(c + 8, 2101);
  std::strcpy(reinterpret_cast<char*>(Cfg() + c + 12), "caster.example");
  PutInt(c + 76, 5018);
  Cfg()[c + 80] = 3;
  Cfg()[c + 81] = 4;
  Cfg()[c + 82] = 6;
  // Here and in the lists below, except the one at +688, the last number lies past what the form
  // shows, so reading one slot too many would show up in the reply.
  PutFloats(c + 228, {1, 2, 5, 10, 99});
  PutFloats(c + 180, {0.5f, 1, 2, 3, 4, 5, 6});
  PutFloats(c + 132, {10, 20, 30, 40, 50, 60});
  PutFloats(c + 292, {7, 8, 9, 10.25f, 11});
  PutFloats(c + 404, {0.05f, 1, 9});
  PutFloats(c + 452, {1, 1, 1, 1, 1, 2, 3});
  PutFloats(c + 552, {1, 2, 3, 4, 5, 6});
  PutFloats(c + 600, {30, 60, 120, 5});
  PutFloats(c + 664, {1, 0, 1, 9});
  PutFloats(c + 372, {1, 0.2f, 7});
  PutFloats(c + 388, {2, 4, 7});
  PutFloats(c + 532, {1000000, 3});
  PutFloats(c + 688, {1, 2, 3, 4});
  EXPECT_EQ(sv._Get(sv.FieldsOf("TCPParam"), 1),
            "#2#1#2#5018#caster.example#2101#3#4#6#1|2|5|10#0.5|1|2|3|4|5#10|20|30|40|50#7|8|9|10.25#0.05|1"
            "#1|1|1|1|1|2#1|2|3|4|5#30|60|120#1|0|1#1#1|0.2#2|4#1e+06#1|2|3|4");
}

TEST_F(Codec, TheTcpFormStoresIntoItsChannelOnlyAndReadsBackTheSame) {
  // The lone 1 between 1|1|1 and 0.5|0.5 belongs to a constant. It is not stored, and must be 1
  // for the reply at the end to equal this string.
  const std::string values =
      "4#1#0#2102#10.0.0.9#5000#2#1#7#1|1|1|1#5|5|5|5|5|5#2|2|2|2|2#3|3|3|3#0.5|0.5#1|1|1|1|1|1#1|2|3|4|5"
      "#10|20|30#1|1|1#1#0.5|0.5#1|1#1#0.25|0.5|1|2";
  Store(sv.FieldsOf("TCPParam"), values);
  const std::size_t c = Channel(3);
  EXPECT_EQ(Cfg()[c + 1], 1);
  EXPECT_EQ(Int(c + 4), 0);
  EXPECT_EQ(Int(c + 8), 5000);
  EXPECT_EQ(TextAt(c + 12), "10.0.0.9");
  EXPECT_EQ(Int(c + 76), 2102);
  EXPECT_EQ(Cfg()[c + 80], 2);
  EXPECT_EQ(Cfg()[c + 81], 1);
  EXPECT_EQ(Cfg()[c + 82], 7);
  EXPECT_EQ(Floats(c + 156, 5), (std::vector<float>{2, 2, 2, 2, 2}));
  EXPECT_EQ(Floats(c + 228, 5), (std::vector<float>{1, 1, 1, 1, 0}));
  EXPECT_EQ(Floats(c + 532, 2), (std::vector<float>{1, 0}));
  EXPECT_EQ(Floats(c + 688, 4), (std::vector<float>{0.25f, 0.5f, 1, 2}));
  // A range outside these 704 bytes would mean that a form for channel 4 overwrites another
  // channel or a different setting.
  for (const StoredRange& r : sv.StoredRanges()) {
    EXPECT_EQ(r.seg, Seg::Config);
    EXPECT_GE(r.offset, c);
    EXPECT_LE(r.offset + r.size, c + 704);
  }
  EXPECT_EQ(sv._Get(sv.FieldsOf("TCPParam"), 3), "#" + values);
}

// A test row flagged secret, as the rows of passwords are.
constexpr CodecRow SecretRow =
    ReadWrite<Text<Family::Config, offsetof(CorsConfigPara, MQTTPassword), 64>>("TestSecret", RowSecret);

TEST_F(Codec, SecretsRenderAsTheMaskAndSurviveTheMaskComingBack) {
  CodecCall call{sv, 0, 1};
  std::string out;
  RenderRow(call, SecretRow, out);
  EXPECT_EQ(out, "");  // nothing stored, nothing to hide

  std::strcpy(sv.ConfigCopy.MQTTPassword, "s3cret#1");
  out.clear();
  RenderRow(call, SecretRow, out);
  EXPECT_EQ(out, SecretMask);
  EXPECT_EQ(out.find("s3cret"), std::string::npos);

  sv._ReadShm();
  // A form that was shown the mask sends it back when the user leaves the field alone. Storing it
  // would replace the real password, so it must neither change the copy nor mark a range.
  StoreRow(call, SecretRow, SecretMask);
  EXPECT_STREQ(sv.ConfigCopy.MQTTPassword, "s3cret#1");
  EXPECT_TRUE(sv.StoredRanges().empty());

  StoreRow(call, SecretRow, "new-one");
  EXPECT_STREQ(sv.ConfigCopy.MQTTPassword, "new-one");
  EXPECT_EQ(Marked(), Range("config", 11928, 64));
}

TEST(CodecTables, EveryNameHasOneRow) {
  std::set<std::string> names;
  ForEachEntry(CodecTables, [&](const CodecRow& row) {
    // A repeated name would leave one of its rows out of reach, since a look-up by name returns a
    // single row.
    EXPECT_TRUE(names.insert(row.name).second) << "two rows for " << row.name;
    EXPECT_TRUE(row.read != nullptr || row.write != nullptr) << row.name;
    EXPECT_EQ(FindRow(row.name), &row) << row.name;
  });
  EXPECT_EQ(FindRow("NoSuchField"), nullptr);
}

}  // namespace
