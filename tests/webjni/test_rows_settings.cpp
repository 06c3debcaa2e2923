// Codec rows of the settings forms on a bridge object without segments: the
// interfaces with their IP-type selector, ports, e-mail, identity, the
// recording channels, the board's serial outputs and the tracking switches.
// Offsets are the shared records' own, written out by hand.

#include "codec_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using webjni::StoredRange;
using webjni_test::Codec;

// Counts from zero: the form's channel 3 is RecChannel(2) = 508 + 928 = 1436.
constexpr std::size_t RecChannel(int i) { return 508 + 464 * static_cast<std::size_t>(i); }
// Port 0 at 10372 is LEMO and port 1 at 10636 is COM. Port(2) = 10900 is no port but the end of
// the second block, used as a bound.
constexpr std::size_t Port(int i) { return 10372 + 264 * static_cast<std::size_t>(i); }

using Octets = std::vector<int32_t>;
using Groups = std::vector<uint16_t>;

class NetworkRows : public Codec {
 protected:
  // Copies an address as eight 16-bit groups in the machine's own byte order, the first group of
  // the text first.
  Groups V6(std::size_t offset) {
    Groups groups(8);
    std::memcpy(groups.data(), Cfg() + offset, 16);
    return groups;
  }
  // Fills the fields with values that occur in no form of the test, so a field that still holds
  // 9s, 7s or 99 was not written.
  void Prefill() {
    for (std::size_t at : {76, 92, 316, 332}) std::memcpy(Cfg() + at, Octets{9, 9, 9, 9}.data(), 16);
    const Groups sevens(8, 7);
    for (std::size_t at : {172, 190}) std::memcpy(Cfg() + at, sevens.data(), 16);
    Cfg()[188] = 99;
    PutInt(256, 1500);
  }
};

// The same four names mean different fields depending on the selector ahead of them: 1 is the
// first interface's IPv4, 2 its IPv6, 3 the second interface. Under 2 the mask field carries the
// prefix length, so "64" goes into the byte at 188. With 0 or 4 the addresses are dropped.
TEST_F(NetworkRows, TheIpTypeSelectorChoosesTheInterfaceOfTheSharedNames) {
  const std::string fields = "IPTypeFlag # IPAddr # SubNetMask # GateWay # MTU";
  struct Case {
    const char* type;
    const char* values;
    Octets eth0Address;
    Groups v6Address;
    int v6Prefix;
    Groups v6Gateway;
    Octets eth1Address;
    Octets eth1Mask;
  };
  const Octets nines{9, 9, 9, 9};
  const Groups sevens(8, 7);
  const Case cases[] = {
      {"1", "10.0.0.5#255.255.0.0#10.0.0.1#1400", {10, 0, 0, 5}, sevens, 99, sevens, nines, nines},
      {"2", "fe80:0:0:0:0:0:0:1#64#fe80::2#1400", nines, {0xfe80, 0, 0, 0, 0, 0, 0, 1}, 64,
       {0xfe80, 0, 0, 0, 0, 0, 0, 2}, nines, nines},
      {"3", "10.1.0.5#255.0.0.0#10.1.0.1#1400", nines, sevens, 99, sevens, {10, 1, 0, 5}, {255, 0, 0, 0}},
      {"4", "10.2.0.5#255.0.0.0#10.2.0.1#1400", nines, sevens, 99, sevens, nines, nines},
      {"0", "10.2.0.5#255.0.0.0#10.2.0.1#1400", nines, sevens, 99, sevens, nines, nines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("selector ") + c.type);
    // Needed before every case, since each changes other fields and leftovers of the previous one
    // would hide a wrong target.
    Prefill();
    Store(fields, std::string(c.type) + "#" + c.values);
    EXPECT_EQ(Ints(76, 4), c.eth0Address);
    EXPECT_EQ(V6(172), c.v6Address);
    EXPECT_EQ(Cfg()[188], c.v6Prefix);
    EXPECT_EQ(V6(190), c.v6Gateway);
    EXPECT_EQ(Ints(316, 4), c.eth1Address);
    EXPECT_EQ(Ints(332, 4), c.eth1Mask);
    EXPECT_EQ(Int(256), 1400);  // MTU whatever the selector
  }
}

TEST_F(NetworkRows, AWholeIpv6AddressIsStoredOrNothing) {
  const Groups sevens(8, 7);
  struct Case {
    const char* text;
    Groups stored;
  };
  const Case cases[] = {
      {"fe80::1", {0xfe80, 0, 0, 0, 0, 0, 0, 1}},
      {"2001:DB8:0:0:1::", {0x2001, 0xdb8, 0, 0, 1, 0, 0, 0}},
      {"::", {0, 0, 0, 0, 0, 0, 0, 0}},
      {"::ffff:10.0.0.1", {0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0001}},
      {"fe80::1::2", sevens},
      {"fe80:1", sevens},
      {"1:2:3:4:5:6:7:8:9", sevens},
      {"12345::1", sevens},
      {" fe80::1", sevens},
      {"", sevens},
  };
  for (const Case& c : cases) {
    std::memcpy(Cfg() + 172, sevens.data(), 16);
    Store("IPTypeFlag # IPAddr", std::string("2#") + c.text);
    EXPECT_EQ(V6(172), c.stored) << '"' << c.text << '"';
    // Starting from sevens keeps "::" apart from a refusal: it stores eight zeros and is marked, a
    // refused text is not.
    EXPECT_EQ(Marked().empty(), c.stored == sevens) << '"' << c.text << '"';
  }
}

// IPv6 addresses print all eight groups, without shortening runs of zeros. The fields not filled
// here, such as the second interface's last three addresses, read as zeros and still hold their
// places in the form.
TEST_F(NetworkRows, TheEtherFormRendersEveryInterface) {
  Cfg()[254] = 1;
  std::memcpy(Cfg() + 76, Octets{192, 168, 1, 10}.data(), 16);
  std::memcpy(Cfg() + 92, Octets{255, 255, 255, 0}.data(), 16);
  std::memcpy(Cfg() + 108, Octets{192, 168, 1, 1}.data(), 16);
  std::memcpy(Cfg() + 124, Octets{8, 8, 8, 8}.data(), 16);
  std::memcpy(Cfg() + 140, Octets{1, 1, 1, 1}.data(), 16);
  PutText(Cfg() + 156, "eth0");
  Cfg()[255] = 0;
  std::memcpy(Cfg() + 172, Groups{0x2001, 0xdb8, 0, 0, 0, 0, 0, 0x10}.data(), 16);
  Cfg()[188] = 64;
  std::memcpy(Cfg() + 190, Groups{0xfe80, 0, 0, 0, 0, 0, 0, 1}.data(), 16);
  PutText(Cfg() + 238, "eth0");
  PutInt(256, 1500);
  Cfg()[315] = 1;
  std::memcpy(Cfg() + 316, Octets{10, 0, 0, 2}.data(), 16);
  std::memcpy(Cfg() + 332, Octets{255, 0, 0, 0}.data(), 16);
  PutText(Cfg() + 396, "eth1");
  EXPECT_EQ(sv._Get(sv.FieldsOf("Get-ether"), 0),
            "#1#192.168.1.10#255.255.255.0#192.168.1.1#8.8.8.8#1.1.1.1#eth0#0#2001:db8:0:0:0:0:0:10#64"
            "#fe80:0:0:0:0:0:0:1#0:0:0:0:0:0:0:0#0:0:0:0:0:0:0:0#eth0#1500#1#10.0.0.2#255.0.0.0#0.0.0.0#0.0.0.0"
            "#0.0.0.0#eth1");
}

// Without a selector in the form IPAddr means the first interface's IPv4 at 76. Surplus items are
// cut off and the address is still stored, unlike a malformed IPv6 text, which is refused.
TEST_F(NetworkRows, AddressesTakeTheirFirstItemsOnly) {
  Store("IPAddr", "10.0.0.1.99");
  EXPECT_EQ(Ints(76, 4), (Octets{10, 0, 0, 1}));
  EXPECT_EQ(Marked(), Range("config", 76, 16));
  Store("MACAddr", "00:1a:2b:3c:4d:5e:77");
  EXPECT_EQ(Ints(52, 6), (Octets{0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}));
  // This address prints two hex digits per octet, while WifiMac prints 0 as a single digit.
  EXPECT_EQ(sv._Get("MACAddr", 0), "#00:1a:2b:3c:4d:5e");
}

// The word is a bit set and the text lists the bits that are on: 5 = 1 + 4 reads "1|4". No bits
// read as "0", and an empty value clears the word.
TEST_F(NetworkRows, MailContentIsAGroupOfAlertKinds) {
  PutInt(11404, 5);
  EXPECT_EQ(sv._Get("MailContent", 0), "#1|4");
  PutInt(11404, 0);
  Store("MailContent", "1|4");
  EXPECT_EQ(Int(11404), 5);
  Store("MailEnable # MailContent", "1#");
  EXPECT_EQ(Int(11404), 0);
  EXPECT_EQ(sv._Get("MailContent", 0), "#0");
}

TEST_F(NetworkRows, IdentityAndPortsReadFromTheirOffsets) {
  // The number fills its 14 bytes without a terminator, so its length alone ends it; the hardware
  // text starts at 15.
  std::memcpy(Cfg(), "AB123456789012", 14);
  Cfg()[14] = 'Z';  // a 15th byte without a terminator is not shown
  PutText(Cfg() + 15, "HW2.0");
  PutText(Cfg() + 24, "1.4.7");
  // The octets of 00:1a:2b:3c:4d:5e in decimal, for example 26 = 0x1a.
  std::memcpy(Cfg() + 52, Octets{0, 26, 43, 60, 77, 94}.data(), 24);
  std::memcpy(Cfg() + 76, Octets{192, 168, 1, 10}.data(), 16);
  std::memcpy(Cfg() + 172, Groups{0xfe80, 0, 0, 0, 0, 0, 0, 1}.data(), 16);
  PutText(Mon() + 12934, "OEM-7 1.2");
  EXPECT_EQ(sv._Get(sv.FieldsOf("sysInfo"), 0),
            "#Tesrik#AB123456789012#00:1a:2b:3c:4d:5e#192.168.1.10#fe80:0:0:0:0:0:0:1#HW2.0#1.4.7#web0.9#0#OEM-7 1.2");

  PutInt(432, 2);
  Cfg()[488] = 1;
  Cfg()[490] = 1;
  EXPECT_EQ(sv._Get(sv.FieldsOf("mode"), 0), "#2#0#1#0#1");
  PutText(Cfg() + 11992, "R20-BD");
  PutText(Cfg() + 12056, "base");
  PutInt(12120, -1);
  EXPECT_EQ(sv._Get(sv.FieldsOf("Device"), 0), "#R20-BD#base#-1");
  // These three are read-only for the forms: the values are accepted but neither stored nor
  // marked.
  Store("Product # Product_Branch # BeiDouOnly", "x#y#5");
  EXPECT_TRUE(sv.StoredRanges().empty());

  PutInt(10364, 80);
  PutInt(10368, -1);
  PutInt(12124, -1);
  // The ports print unsigned and anoLogin signed, so the same -1 reads as 4294967295 in one and -1
  // in the other.
  EXPECT_EQ(sv._Get("HttpPort # FtpPort # anoLogin", 0), "#80#4294967295#-1");
  Store("HttpPort # FtpPort # anoLogin", "8080#2121#1");
  // The two ports are neighbouring words, 10364 to 10371; anoLogin lies apart and adds its own
  // four bytes.
  std::set<std::string> ports = Range("config", 10364, 8);
  for (const std::string& b : Range("config", 12124, 4)) ports.insert(b);
  EXPECT_EQ(Marked(), ports);
}

// ---------------------------------------------------------------------------

using RecordRows = Codec;

// The stored name is the channel number, a dash and the sent text, cut to 16 characters in a
// 17-byte field: behind "1-" there is room for 14 of the 20 letters. An empty name becomes a
// space. The whole field is marked, however short the name.
TEST_F(RecordRows, TheChannelNameCarriesTheChannelNumber) {
  struct Case {
    const char* index;
    const char* value;
    std::size_t at;
    const char* stored;
  };
  const Case cases[] = {
      {"3", "base", RecChannel(2) + 5, "3-base"},
      {"1", "abcdefghijklmnopqrst", RecChannel(0) + 5, "1-abcdefghijklmn"},
      {"1", "", RecChannel(0) + 5, "1- "},
      {"5", "x", RecChannel(4) + 5, "5-x"},
  };
  for (const Case& c : cases) {
    Store("Reci # RecName", std::string(c.index) + "#" + c.value);
    EXPECT_EQ(TextAt(c.at), c.stored) << c.value;
    EXPECT_EQ(Marked(), Range("config", c.at, 17)) << c.value;
  }
  EXPECT_EQ(RecChannel(2) + 5, 1441u);
  // Reading takes the number and dash off again; a name stored without them, as below, is shown
  // whole.
  EXPECT_EQ(sv._Get("RecName", 2), "#base");
  PutText(Cfg() + RecChannel(1) + 5, "oldname");
  EXPECT_EQ(sv._Get("RecName", 1), "#oldname");
  Store("RecName", "orphan");  // no channel chosen
  EXPECT_TRUE(sv.StoredRanges().empty());
}

// RecMaxSpace loses its fraction, 1500.7 becoming 1500, while the intervals and the other floats
// keep theirs. The 9 sent for the free space is dropped.
TEST_F(RecordRows, FloatsKeepOrDropTheirFractionAsEachFieldDoes) {
  const std::size_t c = RecChannel(1);
  Put(Cfg() + c + 208, 123.5f);
  Store("Reci # RecMaxSpace # RecFileRecInterval # RecPWV # Rec1501 # RecFreeSpace", "2#1500.7#0.5#0.5#2.25#9");
  EXPECT_EQ(Get<float>(Cfg() + c + 204), 1500.0f);
  EXPECT_EQ(Get<float>(Cfg() + c + 24), 0.5f);
  EXPECT_EQ(Get<float>(Cfg() + c + 188), 0.5f);
  EXPECT_EQ(Get<float>(Cfg() + c + 192), 2.25f);
  EXPECT_EQ(Get<float>(Cfg() + c + 208), 123.5f);  // free space is the station's
  EXPECT_EQ(sv._Get("RecMaxSpace # RecFileRecInterval # RecPWV # Rec1501 # RecFreeSpace", 1),
            "#1500#0.5#0.5#2.25#123.5");
}

// Channel 4 is the record at 508 + 3 * 464 = 1900. All stored ranges must end by 2364, so the form
// cannot spill into the next channel.
TEST_F(RecordRows, TheRecordFormStoresIntoItsChannelAndReadsBackTheSame) {
  const std::string values =
      "4#1#2#site-4#3#7#15#1#1#observer#agency#2048#1|2|3#1|0.5#1|1|1|1|1|5#1#ftp.example#2121#/up#user#pw"
      "#0#0#0#0#1#2#1700000000#3600#7200#0.5#1#2#3";
  Store(sv.FieldsOf("writeRecord"), values);
  const std::size_t c = RecChannel(3);
  EXPECT_EQ(TextAt(c + 5), "4-site-4");
  EXPECT_EQ(TextAt(c + 214), "observer");
  EXPECT_EQ(TextAt(c + 234), "agency");
  EXPECT_EQ(TextAt(c + 277), "ftp.example");
  EXPECT_EQ(Int(c + 344), 2121);
  EXPECT_EQ(TextAt(c + 364), "pw");
  EXPECT_EQ(Int(c + 452), 1700000000);
  EXPECT_EQ(Int(c + 460), 7200);
  // Three values are sent for a three-element list; the fourth float must still be 0.
  EXPECT_EQ(Floats(c + 28, 4), (std::vector<float>{1, 2, 3, 0}));
  EXPECT_EQ(Floats(c + 60, 7), (std::vector<float>{1, 1, 1, 1, 1, 5, 0}));
  for (const StoredRange& r : sv.StoredRanges()) {
    EXPECT_GE(r.offset, c);
    EXPECT_LE(r.offset + r.size, c + 464);
  }
  const std::string read = sv._Get(sv.FieldsOf("recordSetting"), 3);
  // The FTP password reads as the mask; the rest as it was sent.
  std::string expected = "#" + values;
  // The separators are part of the search, so the letters cannot match inside another value.
  expected.replace(expected.find("#pw#"), 4, "#********#");
  EXPECT_EQ(read, expected);
}

// ---------------------------------------------------------------------------

using SerialRows = Codec;

// Ports are chosen by name and not by number. An instance beyond the two ports reads every field
// empty instead of failing.
TEST_F(SerialRows, PortsAreNamedLemoAndCom) {
  EXPECT_EQ(sv._Get("COMName", 0), "#LEMO");
  EXPECT_EQ(sv._Get("COMName", 1), "#COM");
  EXPECT_EQ(sv._Get("COMName # COMBaudrate", 2), "##");

  sv._ReadShm();
  EXPECT_EQ(sv._Set("COMName # COMBaudrate", "COM#115200"), 1);
  sv._WriteShm();  // the side copy goes back over the copy
  EXPECT_EQ(Int(10636), 115200);
  EXPECT_EQ(Marked(), Range("config", 10636, 4));

  // The name must match exactly: other case, a leading space or a number chooses nothing, and the
  // baud rate after it is dropped.
  for (const char* name : {"com", "Lemo", " COM", "2"}) {
    Store("COMName # COMBaudrate", std::string(name) + "#9600");
    EXPECT_TRUE(sv.StoredRanges().empty()) << name;  // no port chosen
  }
  // An unknown name does not cancel the earlier choice. Both rates go to LEMO at 10372, and the
  // later 9600 replaces 38400.
  Store("COMName # COMBaudrate # COMName # COMBaudrate", "LEMO#38400#com#9600");
  sv._WriteShm();
  EXPECT_EQ(Int(10372), 9600);  // "com" left LEMO chosen
}

// Reading a group counts its bits into ItemCount, and the interval field after it prints that many
// values: 6 = 2 + 4 gives two. The group therefore has to stand ahead of its intervals. With no
// bits the count is 0, but the list still prints one value.
TEST_F(SerialRows, GroupsGiveTheirIntervalsTheirCount) {
  sv._ReadShm();
  sv.ComPorts[0].RawGroup = 6;
  sv.ComPorts[0].RawDataInterval[0] = 1;
  sv.ComPorts[0].RawDataInterval[1] = 0.5f;
  EXPECT_EQ(sv._Get("COMRawGroup # COMRawDataInterval", 0), "#2|4#1|0.5");
  sv.ComPorts[0].DiffGroup = 0;
  EXPECT_EQ(sv._Get("COMDiffGroup", 0), "#0");
  EXPECT_EQ(sv.ItemCount, 0);
  sv.ComPorts[0].NemaGroup = 0;
  EXPECT_EQ(sv._Get("COMNemaGroup # COMNemaInterval", 0), "#0#0");  // still one slot

  EXPECT_EQ(sv._Set("COMName # COMRawGroup # COMRawDataInterval", "LEMO#1|2|4#5|6|7"), 1);
  EXPECT_EQ(sv.ComPorts[0].RawGroup, 7);
  EXPECT_EQ(sv.ComPorts[0].RawDataInterval[0], 5);
  EXPECT_EQ(sv.ComPorts[0].RawDataInterval[1], 6);  // the third value has no element
  // Three bits ask for three intervals while the array has two, so the third place is filled with
  // 0.
  EXPECT_EQ(sv._Get("COMRawGroup # COMRawDataInterval", 0), "#1|2|4#5|6|0");
  // Nine NMEA intervals, of which the form reaches seven.
  EXPECT_EQ(sv._Set("COMName # COMNemaGroup # COMNemaInterval", "LEMO#1|2|4|8|16|32|64|128#1|2|3|4|5|6|7|8"), 1);
  EXPECT_EQ(std::vector<float>(sv.ComPorts[0].NemaInterval, sv.ComPorts[0].NemaInterval + 9),
            (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 0, 0}));
}

// The four slots of the form land on different elements per format. For format 1 they are elements
// 0, 1, 2 and 9, for format 2 elements 2, 8, 3 and 0, for format 3 elements 7, 2, 3 and 0. Format
// 4 has just two elements and reads 0 for the rest. Other formats read a single 0 and store
// nothing.
TEST_F(SerialRows, CorrectionIntervalsFollowTheFormat) {
  struct Case {
    int format;
    const char* read;     // slots 1..4 of a stored array of 1, 2, 3, ...
    std::size_t array;    // offset in the port's block; 0: none
    std::vector<float> stored;  // the array after "9|8|7|6"
  };
  const Case cases[] = {
      {1, "1|2|3|10", 28, {9, 8, 7, 4, 5, 6, 7, 8, 9, 6, 11, 12}},
      {2, "3|9|4|1", 76, {6, 2, 9, 7, 5, 6, 7, 8, 8, 10, 11, 12}},
      {3, "8|3|4|1", 124, {6, 2, 8, 7, 5, 6, 7, 9, 9, 10, 11, 12}},
      {4, "1|2|0|0", 172, {9, 8}},
      {7, "0", 0, {}},
      {0, "0", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    sv._ReadShm();
    auto* block = reinterpret_cast<uint8_t*>(&sv.ComPorts[1]);
    block[13] = static_cast<uint8_t>(c.format);
    // Every element holds its position plus one, so a value read names the element it came from:
    // 10 is element 9.
    for (std::size_t at : {28, 76, 124})
      for (int k = 0; k < 12; ++k) Put(block + at + 4 * k, static_cast<float>(k + 1));
    Put(block + 172, 1.0f);
    Put(block + 176, 2.0f);
    // No group field precedes the intervals here, so the count it would have left is set by hand,
    // again before the write.
    sv.ItemCount = 4;
    EXPECT_EQ(sv._Get("COMDiffInterval", 1), std::string("#") + c.read);
    sv.ItemCount = 4;
    EXPECT_EQ(sv._Set("COMName # COMDiffInterval", "COM#9|8|7|6"), 1);
    if (c.array == 0) {
      EXPECT_TRUE(sv.StoredRanges().empty());
      continue;
    }
    std::vector<float> array(c.stored.size());
    std::memcpy(array.data(), block + c.array, array.size() * sizeof(float));
    EXPECT_EQ(array, c.stored);
    // The whole array is marked, 48 bytes for twelve elements, although four of them changed.
    EXPECT_EQ(Marked(), Range("config", Port(1) + c.array, c.stored.size() * 4));
  }
}

// Groups travel as lists but are stored as sums, "1|4" as 5 and "2|4" as 6. Every mark must lie
// inside the COM block, so saving this port leaves LEMO's settings alone.
TEST_F(SerialRows, TheSerialFormRoundTripsThroughTheSideCopy) {
  const std::string values =
      "COM#115200#1#1#1|4#3#2|4#1|0.5#1|2#5|10#1|2|4#1|1|1#2#30#1#60#1#0.000000#2";
  Store(sv.FieldsOf("serial"), values);
  sv._WriteShm();
  EXPECT_EQ(Int(Port(1)), 115200);
  EXPECT_EQ(Int(Port(1) + 8), 5);
  EXPECT_EQ(Int(Port(1) + 256), 6);
  EXPECT_EQ(Int(Port(1) + 260), 2);
  for (const StoredRange& r : sv.StoredRanges()) {
    EXPECT_GE(r.offset, Port(1));
    EXPECT_LE(r.offset + r.size, Port(2));
  }
  // Reloads the side copy from the configuration; without it the comparison could pass on values
  // that were never written back.
  sv._ReadShm();
  EXPECT_EQ(sv._Get(sv.FieldsOf("serial"), 1), "#" + values);
}

// ---------------------------------------------------------------------------

using TrackingRows = Codec;

// The systems have one bit each in the order of the long form: 1, 2, 4, 8, 16, 32. "1#1#0#1#0#0"
// is 1 + 2 + 8 = 11. The long form also clears the two high bits, turning 0xFF into 0, while
// SBASEnable alone keeps them: 0xC0 becomes 0xE0.
TEST_F(TrackingRows, ConstellationSwitchesSetTheirOwnBits) {
  struct Case {
    uint8_t before;
    const char* fields;
    const char* values;
    uint8_t after;
  };
  const char* all = "GPSEnable # BDSEnable # GLOEnable # GALEnable # QZSEnable # SBASEnable";
  const char* four = "GPSEnable # BDSEnable # GLOEnable # GALEnable";
  const Case cases[] = {
      {31, all, "1#1#0#1#0#0", 11},
      {31, four, "1#1#1#1", 15},  // the shorter form switches QZSS and SBAS off
      {0, all, "1#1#1#1#1#1", 63},
      {0xFF, all, "0#0#0#0#0#0", 0},
      {31, "BDSEnable", "1", 31},  // already on: nothing carries into SBAS
      {31, "BDSEnable", "0", 29},
      {0, "GLOEnable", "2", 4},    // 2 is "on", not the next system's bit
      {0, "GPSEnable", "2", 1},
      {0xC0, "SBASEnable", "1", 0xE0},
  };
  for (const Case& c : cases) {
    Cfg()[11653] = c.before;
    Store(c.fields, c.values);
    EXPECT_EQ(Cfg()[11653], c.after) << c.fields << " = " << c.values << " on " << int(c.before);
  }
  Cfg()[11653] = 11;
  EXPECT_EQ(sv._Get(all, 0), "#1#1#0#1#0#0");
}

// Each switch has its own bit: from bits 19 and 0, turning 7 on and 0 off leaves 0x80000 + 0x80 =
// 0x80080. Any nonzero value such as 5 means on. Switches run to 18, so 19 reads empty.
TEST_F(TrackingRows, TrackingBitsAndTheUserLogGroup) {
  sv._ReadShm();
  sv.SateFreqTrackBits = 0x80001;
  EXPECT_EQ(sv._Set("SateFreqTrack7 # SateFreqTrack0", "5#0"), 1);
  EXPECT_EQ(sv.SateFreqTrackBits.to_ulong(), 0x80080u);  // bit 19 has no switch and stays
  // Marks here are single bits, written as offset and bit mask, so switches that were not sent are
  // not marked along with them.
  EXPECT_EQ(Marked(), (std::set<std::string>{"config+504/128", "config+504/1"}));
  EXPECT_EQ(sv._Get("SateFreqTrack7 # SateFreqTrack18 # SateFreqTrack19", 0), "#1#0#");

  // Stored as the sum 1 + 8 = 9 in one word and split into its bits again on reading.
  Store("UserLogGroup", "1|8");
  EXPECT_EQ(Int(11040), 9);
  EXPECT_EQ(sv._Get("UserLogGroup", 0), "#1|8");

  Cfg()[11654] = 2;
  Cfg()[500] = 1;
  PutInt(496, 10);
  EXPECT_EQ(sv._Get("SbasType # MoothFunFlag # MaskAngle", 0), "#2#1#10");
}

}  // namespace
