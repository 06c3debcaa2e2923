// The settings, connectivity, NTRIP and request forms through the form entry
// points (setStatus and getStatus without the Java VM) against the
// segments of the stand-in station: a write changes the form's own fields
// and the save request, nothing else; the form then reads back what was
// written (secrets as the mask). Every segment starts filled with bytes
// unlike the values written, so each stored byte shows as a change.

#include "jnishm.h"
#include "webjni_codec.h"
#include "webjni_dispatch.h"
#include "station_fixture.h"
#include "webshm_harness.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using webshm_test::Changes;
using webshm_test::Take;

namespace {

// A half-open byte range in one segment: from is included and from + size is not. With from 432
// and size 4 it covers offsets 432 to 435.
struct Bytes {
  char seg;  // 'c' configuration, 'm' monitor (the first letter of a change)
  std::size_t from;
  std::size_t size;
};

// One write and the read that checks it. The two forms may differ: mode is written as such but
// read through general, where its values start at position 3 after the serial number and two
// zeros.
struct FormCase {
  const char* form;
  const char* values;
  // An upper limit, not a list of required changes: a byte in these ranges may stay the same, but
  // a changed byte outside them fails the case.
  std::vector<Bytes> allowed;
  const char* readForm;  // getStatus form that shows the fields again
  std::size_t first;     // position of the first of them in its reply
  // The number of values in this string also decides how many values of the reply are compared. It
  // differs from the values written where the form converts them: a secret appears as the mask,
  // fe80::5 in its long form, and the 7 that enables MQTT as 1.
  const char* reads;
};

// Splits a reply at '#' and keeps empty values, so that positions stay true.
std::vector<std::string> Values(const std::string& reply) {
  std::vector<std::string> values;
  std::stringstream in(reply);
  std::string value;
  while (std::getline(in, value, '#')) values.push_back(value);
  // getline reports no empty value after a final '#', so it is added here: "0#" becomes two
  // values, "0" and an empty one. An empty reply still gives no values.
  if (!reply.empty() && reply.back() == '#') values.emplace_back();
  return values;
}

// Cuts count values out of a reply, starting at the zero-based position first, and joins them
// again: from "a#b#c", first 1 and count 2 give "b#c". A reply that is too short gives fewer
// values, so the comparison fails without reading past the end.
std::string Slice(const std::string& reply, std::size_t first, std::size_t count) {
  const std::vector<std::string> values = Values(reply);
  std::string joined;
  for (std::size_t n = first; n < first + count && n < values.size(); ++n) joined += (n > first ? "#" : "") + values[n];
  return joined;
}

// Takes a change written as segment name, '+' and decimal offset. Only the first letter of the
// name is matched against a range, while the save request is compared as a whole string, so
// "monitor+360" does not pass for it.
bool Allowed(const std::string& change, const std::vector<Bytes>& allowed) {
  if (change == "monitor+36") return true;  // the save request
  const std::size_t offset = std::stoul(change.substr(change.find('+') + 1));
  for (const Bytes& b : allowed)
    if (change[0] == b.seg && offset >= b.from && offset < b.from + b.size) return true;
  return false;
}

class FormsAtTheStation : public webjni_test::AtTheStation {};

// The second recording block: the first starts at 508 and each takes 464 bytes, so this one starts
// at 972. The writeRecord case selects it with its leading 2 and finds it in the reply at position
// 34, after the 34 values of the first block.
constexpr std::size_t Rec2 = 508 + 464;
// Start of the 264 bytes that the serial case may change. Its values are read back from position
// 19 because each port fills 19 values of the reply.
constexpr std::size_t Com2 = 10636;

TEST_F(FormsAtTheStation, EachFormWritesItsOwnFieldsAndReadsThemBack) {
  const std::string mask = webjni::SecretMask;
  // The cases run in this order on the same segments, so a later one sees what earlier ones
  // stored. The three ether cases show how the leading number picks the block: 1 writes from 76, 2
  // from 172 and 3 from 315, and all of them may change the MTU at 256. NTRIP-client and
  // NTRIPPoint share one block at 10148.
  const FormCase cases[] = {
      {"mode", "2#0#1#0#1", {{'c', 432, 4}, {'c', 488, 3}}, "general", 3, "2#0#1#0#1"},
      {"writeRecord",
       "2#1#1#site#3#5#15#1#1#observer#agency#2048#1|2|3#1|0.5#1|1|1|1|1|5#1#ftp.example#2121#/up#user#pw#0#0#0#0"
       "#1#2#1700000000#3600#7200#0.5#1#2#3",
       {{'c', Rec2, 464}}, "recordSetting", 34,
       "2#1#1#site#3#5#15#1#1#observer#agency#2048#1|2|3#1|0.5#1|1|1|1|1|5#1#ftp.example#2121#/up#user#********"
       "#0#0#0#0#1#2#1700000000#3600#7200#0.5#1#2#3"},
      {"serial", "COM#115200#1#1#1|4#3#2|4#1|0.5#1|2#5|10#1|2|4#1|1|1#2#30#1#60#1#0.000000#2", {{'c', Com2, 264}},
       "serial", 19, "COM#115200#1#1#1|4#3#2|4#1|0.5#1|2#5|10#1|2|4#1|1|1#2#30#1#60#1#0.000000#2"},
      {"ether", "2#1#fe80::5#64#fe80::1#2001:db8::53#::#v6name#1400", {{'c', 172, 84}, {'c', 256, 4}}, "ether", 7,
       "1#fe80:0:0:0:0:0:0:5#64#fe80:0:0:0:0:0:0:1#2001:db8:0:0:0:0:0:53#0:0:0:0:0:0:0:0#v6name#1400"},
      {"ether", "3#1#10.1.0.5#255.0.0.0#10.1.0.1#10.1.0.2#10.1.0.3#eth1#1500", {{'c', 315, 97}, {'c', 256, 4}},
       "ether", 14, "1500#1#10.1.0.5#255.0.0.0#10.1.0.1#10.1.0.2#10.1.0.3#eth1"},
      {"ether", "1#0#192.168.1.9#255.255.255.0#192.168.1.1#8.8.8.8#1.1.1.1#eth0#1500",
       {{'c', 76, 96}, {'c', 254, 1}, {'c', 256, 4}}, "ether", 0,
       "0#192.168.1.9#255.255.255.0#192.168.1.1#8.8.8.8#1.1.1.1#eth0"},
      {"sat-track", "1#1#10#1#1#0#1#0#0#1#0#1#0#1#0#1#0#1#0#1#0#1#0#1#0#1#0#1",
       {{'c', 11653, 2}, {'c', 500, 1}, {'c', 496, 4}, {'c', 504, 3}}, "sat-track", 0,
       "1#1#10#1#1#0#1#0#0#1#0#1#0#1#0#1#0#1#0#1#0#1#0#1#0#1#0#1"},
      {"http-port", "8080", {{'c', 10364, 4}}, "http-port", 0, "8080"},
      {"ftp-port", "2121", {{'c', 10368, 4}}, "ftp-port", 0, "2121"},
      {"anoLogin", "1", {{'c', 12124, 4}}, "anoLogin", 0, "1"},
      {"cors-log-group", "1|8", {{'c', 11040, 4}}, "cors-log-group", 0, "1|8"},
      {"email-alert", "1#1|4#a@example#b@example#c@example", {{'c', 11044, 1}, {'c', 11212, 196}}, "email-alert", 0,
       "1#1|4#a@example#b@example#c@example"},
      {"mail-config", "smtp.example#465#me@example#pw", {{'c', 11045, 167}}, "mail-config", 0,
       "smtp.example#465#me@example#********"},
      {"ppp-config", "1#0#my.apn#me#pw#1", {{'c', 10940, 99}}, "ppp-config", 0, "1#0#my.apn#me#********#1"},
      {"wifi-cfg",
       "1#0:1a:2b:3c:4d:5e#ap#192.168.10.1#appass#1#home#stapass#10.0.0.7#255.255.255.0#10.0.0.1#1#192.168.20.1#vap",
       {{'c', 11408, 228}}, "wifi-cfg", 0,
       "1#0:1a:2b:3c:4d:5e#ap#192.168.10.1#********#1#home#********#10.0.0.7#255.255.255.0#10.0.0.1#1#192.168.20.1"
       "#********"},
      {"Halva-core", "1#cloud.example#9000", {{'c', 11656, 72}}, "Halva-core", 0, "1#cloud.example#9000"},
      {"MQTT", "7#broker.example#1883#station-7#user#pw", {{'c', 11728, 264}}, "MQTT", 0,
       "1#broker.example#1883#station-7#user#********"},
      {"mqtt-device-publish", "0#ignored#1", {{'c', 11728, 1}}, "mqtt-device-publish", 0, "0#"},
      {"ping", "1#8.8.4.4", {{'c', 12128, 20}}, "ping", 0, "1#8.8.4.4"},
      {"antenna", "null#GNSS-900#1.5#2", {{'c', 10910, 27}}, "antenna", 0, "null#GNSS-900#1.5#2"},
      {"station-id", "site-7", {{'c', 416, 16}}, "station-id", 0, "site-7"},
      {"NTRIP-server",
       "2#1#1#0#caster.example#2101#me#pw#MOUNT#3#5#1|1|1|1#1|2|3|4|5|6#2|2|2|2|2#1|0.5#1|1|1|1|1|1|1#5#1|2|3|4|5"
       "#1|1|1#3|3|3#2#1|5",
       {{'c', 6348 + 760, 760}}, "NTRIP-server", 23,
       "2#1#1#0#caster.example#2101#me#********#MOUNT#3#5#1|1|1|1#1|2|3|4|5|6#2|2|2|2|2#1|0.5#1|1|1|1|1|1|1#5"
       "#1|2|3|4|5#1|1|1#3|3|3#2#1|5#1|5"},
      {"NTRIP-client", "1#caster.example#2101#rover#pw#MOUNT#2", {{'c', 10148, 136}}, "NTRIP-client", 1,
       "1#caster.example#2101#rover#********#MOUNT#2"},
      {"NTRIPPoint", "caster2.example#2102#u2#pw2", {{'c', 10148, 136}}, "NTRIP-client", 2,
       "caster2.example#2102#u2#********"},
      {"NTRIP-caster", "2#1#2102#user#pw", {{'c', 10324, 40}}, "NTRIP-caster", 6, "2#1#1#2102#user#********"},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(std::string(c.form) + " " + c.values);
    // The previous case left the save request at 1. Without clearing it, the check for 1 below
    // would pass even if this form never raised it.
    station.Set("m.ConfigIsSave", {0});
    const auto before = Take();
    EXPECT_EQ(webjni::SetStatus(sv, c.form, c.values), 1);
    const std::vector<std::string> changes = Changes(before, Take());
    EXPECT_FALSE(changes.empty());
    for (const std::string& change : changes) EXPECT_TRUE(Allowed(change, c.allowed)) << change;
    EXPECT_EQ(station.Get("m.ConfigIsSave"), std::vector<uint8_t>{1});
    const std::string expected = c.reads;
    // A form without a reply becomes a visible text that matches no expected value, so the case
    // fails with a readable message.
    const std::string reply = webjni::GetStatus(sv, c.readForm).value_or("(null)");
    EXPECT_EQ(Slice(reply, c.first, Values(expected).size()), expected) << reply;
  }
}

TEST_F(FormsAtTheStation, TheFtpTestReachesTheStationOnlyWithAPortThatFits) {
  const auto before = Take();
  // The port is kept in a single monitor byte, read below at 13185, so 255 is the largest that
  // fits. 2121 would be cut to 73, and the whole form is refused instead.
  EXPECT_EQ(webjni::SetStatus(sv, "FTP-Test", "1#ftp.example#2121#user#secret"), 0);
  EXPECT_TRUE(Changes(before, Take()).empty());  // not even the save request

  std::vector<uint8_t> monitor = station.Get("m");
  // Cleared first, so that the 1 found afterwards must come from the call.
  monitor[13056] = 0;
  station.Set("m", monitor);
  EXPECT_EQ(webjni::SetStatus(sv, "FTP-Test", "0#ftp.example#21#user#secret"), 1);
  monitor = station.Get("m");
  EXPECT_EQ(monitor[13056], 1);  // raised whatever the value
  // Comparing as C strings also checks that a terminating zero follows the text directly, with
  // none of the earlier bytes left behind it.
  EXPECT_STREQ(reinterpret_cast<const char*>(&monitor[13057]), "ftp.example");
  EXPECT_EQ(monitor[13185], 21);
  EXPECT_STREQ(reinterpret_cast<const char*>(&monitor[13186]), "user");
  EXPECT_STREQ(reinterpret_cast<const char*>(&monitor[13314]), "secret");
}

TEST_F(FormsAtTheStation, ASecretSentBackAsTheMaskStaysAtTheStation) {
  ASSERT_EQ(webjni::SetStatus(sv, "MQTT", "1#broker#1883#id#user#first-secret"), 1);
  const std::string shown = webjni::GetStatus(sv, "MQTT").value_or("");
  EXPECT_EQ(shown.find("first-secret"), std::string::npos);
  const auto before = Take();
  // The earlier write already raised the save request, so raising it again may show no change at
  // all. The loop accepts an empty list as well as that one byte.
  EXPECT_EQ(webjni::SetStatus(sv, "MQTT", shown), 1);  // the page sent back as it was shown
  for (const std::string& change : Changes(before, Take())) EXPECT_EQ(change, "monitor+36");
  const std::vector<uint8_t> config = station.Get("c");
  // Read straight from the segment, 200 bytes into the MQTT block at 11728, because the form
  // itself would show only the mask.
  EXPECT_STREQ(reinterpret_cast<const char*>(&config[11928]), "first-secret");
}

// A page that reads a form, edits another member and writes it back sends
// the mask where the secret was: every secret of every form (NTRIP upload,
// client and caster, recording push, MQTT, mail, dial-up, Wi-Fi) stays as
// stored, and nothing but the save request changes.
TEST_F(FormsAtTheStation, EverySecretSentBackAsTheMaskStaysAtTheStation) {
  struct SecretCase {
    const char* form;
    const char* values;
    // Zero-based positions in the values sent, not in the reply of the reading form. In wifi-cfg
    // they are 4, 7 and 13, for appass, stapass and vap.
    std::vector<std::size_t> secrets;  // positions of the secret values
  };
  const SecretCase cases[] = {
      {"writeRecord",
       "2#1#1#site#3#5#15#1#1#observer#agency#2048#1|2|3#1|0.5#1|1|1|1|1|5#1#ftp.example#2121#/up#user#pw#0#0#0#0"
       "#1#2#1700000000#3600#7200#0.5#1#2#3",
       {20}},
      {"mail-config", "smtp.example#465#me@example#pw", {3}},
      {"ppp-config", "1#0#my.apn#me#pw#1", {4}},
      {"wifi-cfg",
       "1#0:1a:2b:3c:4d:5e#ap#192.168.10.1#appass#1#home#stapass#10.0.0.7#255.255.255.0#10.0.0.1#1#192.168.20.1#vap",
       {4, 7, 13}},
      {"MQTT", "1#broker.example#1883#station-7#user#pw", {5}},
      {"NTRIP-server",
       "2#1#1#0#caster.example#2101#me#pw#MOUNT#3#5#1|1|1|1#1|2|3|4|5|6#2|2|2|2|2#1|0.5#1|1|1|1|1|1|1#5#1|2|3|4|5"
       "#1|1|1#3|3|3#2#1|5",
       {7}},
      {"NTRIP-client", "1#caster.example#2101#rover#pw#MOUNT#2", {4}},
      {"NTRIPPoint", "caster2.example#2102#u2#pw2", {3}},
      {"NTRIP-caster", "2#1#2102#user#pw", {4}},
  };
  for (const SecretCase& c : cases) {
    SCOPED_TRACE(c.form);
    // Stores the real secrets first, so that the masked write has something to keep. It must
    // succeed, or the comparison below would say nothing about this form.
    ASSERT_EQ(webjni::SetStatus(sv, c.form, c.values), 1);
    std::vector<std::string> values = Values(c.values);
    for (std::size_t at : c.secrets) {
      ASSERT_LT(at, values.size());
      values[at] = webjni::SecretMask;
    }
    std::string masked;
    for (std::size_t i = 0; i < values.size(); ++i) masked += (i > 0 ? "#" : "") + values[i];
    // Taken after the first write: the second sends the same values apart from the masks, so a
    // mask stored as if it were a secret would show up as changed bytes.
    const auto before = Take();
    EXPECT_EQ(webjni::SetStatus(sv, c.form, masked), 1);
    for (const std::string& change : Changes(before, Take())) EXPECT_EQ(change, "monitor+36");
  }
}

}  // namespace
