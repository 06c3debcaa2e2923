// Codec rows of the connectivity forms on a bridge object without segments:
// the modem status, the dial-up operators (operator 3's login from the
// library's settings file), the network check, Wi-Fi, the cloud link, MQTT,
// the FTP test request, and every secret of these forms behind the mask.

#include "codec_fixture.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"
#include "webjni_codec.h"
#include "webjni_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using webjni_test::Codec;

// The library's system root at a fresh folder for the length of a test.
class ConnectRows : public Codec {
 protected:
  // The settings file is looked up below the system root, so a test that writes none gets the
  // built-in defaults and not the settings of the machine it runs on.
  void SetUp() override { Vandra::Sysroot() = root.path(); }
  // The root is shared by the whole process; left set, it would point later tests at this test's
  // folder.
  void TearDown() override { Vandra::Sysroot().clear(); }
  // May be called repeatedly in a test: a mkdir on a folder that exists fails without consequence,
  // and opening the file for output drops its former text.
  void WriteSettings(const std::string& text) {
    const std::string folder = root.path() + "/brimlab/test";
    ::mkdir((root.path() + "/brimlab").c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the codec reads it.
    std::ofstream(folder + "/webjni.ini") << text;
  }
  station_test::TempDir root{"webjni-settings"};
};

// Labels 1 to 3 override the stored login on reading, labels 0 and 4 show it. Under 1 and 2 even
// the password reads empty, although one is stored, so no mask appears.
TEST_F(ConnectRows, DialUpOperatorsShowTheirFixedLogins) {
  PutText(Cfg() + 10943, "stored-apn");
  PutText(Cfg() + 10975, "stored-user");
  PutText(Cfg() + 11007, "stored-pass");
  struct Case {
    uint8_t label;
    const char* apn;
    const char* user;
    bool password;  // a password shows (as the mask)
  };
  const Case cases[] = {
      {1, "cmnet", "", false},
      {2, "3GNET", "", false},
      {3, "ctlte", "user@ctlte", true},
      {0, "stored-apn", "stored-user", true},
      {4, "stored-apn", "stored-user", true},
  };
  for (const Case& c : cases) {
    Cfg()[10942] = c.label;
    EXPECT_EQ(sv._Get("PPPAPN # PPPUserName # PPPPassWord", 0),
              std::string("#") + c.apn + "#" + c.user + "#" + (c.password ? webjni::SecretMask : ""))
        << int(c.label);
  }
}

// The file is read afresh on each use, so a rewrite counts at once. Carriage returns, blank lines
// and lines that start with # are skipped, but a # inside a value belongs to it.
TEST_F(ConnectRows, OperatorThreesLoginIsASettingOfTheLibrary) {
  Cfg()[10942] = 3;
  EXPECT_EQ(webjni::OperatorThreeLogin().password, "hqrz.tupa");  // the built-in default
  WriteSettings("# dial-up of operator 3\r\nOperator3Account=card@example\r\n\r\nOperator3Password=s#cret\r\n");
  EXPECT_EQ(sv._Get("PPPUserName", 0), "#card@example");
  EXPECT_EQ(webjni::OperatorThreeLogin().password, "s#cret");
  // The key must match as a whole, so Operator3Accounts sets nothing. An empty value counts as
  // set, whereas the missing password line brings back the default.
  WriteSettings("Operator3Accounts=no\nOperator3Account=\n");
  EXPECT_EQ(sv._Get("PPPUserName", 0), "#");  // set empty on purpose
  EXPECT_EQ(webjni::OperatorThreeLogin().password, "hqrz.tupa");
}

// The label decides what is shown, not what is stored. The text written under label 1 stays hidden
// behind the fixed name and appears once the label is 0.
TEST_F(ConnectRows, DialUpStoresWhatTheFormSentWhateverTheLabel) {
  Cfg()[10942] = 1;
  Store("PPPAPN", "other");
  EXPECT_EQ(TextAt(10943), "other");
  EXPECT_EQ(sv._Get("PPPAPN", 0), "#cmnet");
  Store("PPPOperatorLable # PPPAPN", "0#other");
  EXPECT_EQ(sv._Get("PPPAPN", 0), "#other");
  const std::string values = "1#0#my.apn#me#pw#1";
  Store(sv.FieldsOf("ppp-config"), values);
  EXPECT_EQ(sv._Get(sv.FieldsOf("ppp-config"), 0), std::string("#1#0#my.apn#me#") + webjni::SecretMask + "#1");
  EXPECT_EQ(TextAt(11007), "pw");
}

// The address is six 32-bit words, one per octet, hence 24 marked bytes. Octets print as hex
// without a leading zero, so the first reads "0" and not "00".
TEST_F(ConnectRows, WifiMacAndAddressesRoundTrip) {
  const int32_t mac[6] = {0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  std::memcpy(Cfg() + 11412, mac, sizeof mac);
  EXPECT_EQ(sv._Get("WifiMac", 0), "#0:1a:2b:3c:4d:5e");
  Store("WifiMac", "0:1a:2b:3c:4d:5e");
  EXPECT_EQ(std::memcmp(Cfg() + 11412, mac, sizeof mac), 0);
  EXPECT_EQ(Marked(), Range("config", 11412, 24));

  const std::string values = "1#0:1a:2b:3c:4d:5e#ap#192.168.10.1#appass#1#home#stapass#10.0.0.7#255.255.255.0"
                             "#10.0.0.1#1#192.168.20.1#vappass";
  // The form carries three separate passwords; all three are stored as sent and come back as the
  // mask. Each IPv4 address takes four 32-bit words.
  Store(sv.FieldsOf("wifi-cfg"), values);
  EXPECT_EQ(TextAt(11436), "ap");
  EXPECT_EQ(Ints(11484, 4), (std::vector<int32_t>{192, 168, 10, 1}));
  EXPECT_EQ(TextAt(11533), "stapass");
  EXPECT_EQ(Ints(11620, 4), (std::vector<int32_t>{192, 168, 20, 1}));
  EXPECT_EQ(TextAt(11604), "vappass");
  const std::string mask = webjni::SecretMask;
  EXPECT_EQ(sv._Get(sv.FieldsOf("wifi-cfg"), 0),
            "#1#0:1a:2b:3c:4d:5e#ap#192.168.10.1#" + mask + "#1#home#" + mask +
                "#10.0.0.7#255.255.255.0#10.0.0.1#1#192.168.20.1#" + mask);
}

// Modem status comes from the monitor; network check, cloud link and MQTT settings live in the
// configuration.
TEST_F(ConnectRows, ModemNetworkCheckCloudAndMqtt) {
  Mon()[12980] = 23;
  Mon()[13021] = 1;
  Mon()[13039] = 2;
  const int32_t ip[4] = {100, 64, 0, 9};
  std::memcpy(Mon() + 13040, ip, sizeof ip);
  EXPECT_EQ(sv._Get(sv.FieldsOf("ppp-status"), 0), "#23#1#2#100.64.0.9");
  PutText(Mon() + 12981, "EC25");
  PutText(Mon() + 13023, "LTE");
  EXPECT_EQ(sv._Get("EC20Name # EC20linkType", 0), "#EC25#LTE");

  Store(sv.FieldsOf("ping"), "1#8.8.4.4");
  EXPECT_EQ(Cfg()[12128], 1);
  EXPECT_EQ(Ints(12132, 4), (std::vector<int32_t>{8, 8, 4, 4}));
  Store(sv.FieldsOf("Halva-core"), "1#cloud.example#9000");
  EXPECT_EQ(sv._Get(sv.FieldsOf("Halva-core"), 0), "#1#cloud.example#9000");

  // The switch is reduced to 0 or 1 both ways: a sent 7 is stored as 1, and a stored 9 still reads
  // as 1.
  Store("MQTTEnable", "7");
  EXPECT_EQ(Cfg()[11728], 1);
  EXPECT_EQ(sv._Get("MQTTEnable", 0), "#1");
  Cfg()[11728] = 9;  // whatever another writer left
  EXPECT_EQ(sv._Get("MQTTEnable", 0), "#1");
  // A host as long as its field allows survives a read and write-back.
  const std::string host(66, 'h');
  PutText(Cfg() + 11729, host);
  // A read starts with a # that a write does not expect; without cutting it off, the values would
  // all move one field on.
  Store(sv.FieldsOf("MQTT"), sv._Get(sv.FieldsOf("MQTT"), 0).substr(1));
  EXPECT_EQ(TextAt(11729), host);
}

// The port has a single byte, so 255 is the largest that fits. A port outside that range refuses
// the whole form: the return value is 0, the request byte stays down and the host ahead of the
// port is not stored either.
TEST_F(ConnectRows, TheFtpTestIsRaisedOnlyWithAPortThatFits) {
  Store(sv.FieldsOf("FTP-Test"), "0#ftp.example#255#user#secret");
  EXPECT_EQ(Mon()[13056], 1);  // raised whatever the value
  EXPECT_STREQ(reinterpret_cast<const char*>(Mon() + 13057), "ftp.example");
  EXPECT_EQ(Mon()[13185], 255);
  EXPECT_STREQ(reinterpret_cast<const char*>(Mon() + 13314), "secret");
  EXPECT_EQ(sv._Get(sv.FieldsOf("FTP-Test"), 0), "#####");  // nothing reads back

  // Lowered by hand, because the accepted form above has raised it and a refused one must not.
  Mon()[13056] = 0;
  for (const char* port : {"2121", "256", "-1", "99999999999"}) {
    sv._ReadShm();
    EXPECT_EQ(sv._Set(sv.FieldsOf("FTP-Test"), std::string("1#other.example#") + port + "#u#p"), 0) << port;
    EXPECT_TRUE(sv.StoredRanges().empty()) << port;
    EXPECT_EQ(Mon()[13056], 0) << port;
    EXPECT_STREQ(reinterpret_cast<const char*>(Mon() + 13057), "ftp.example") << port;
  }
}

// The recording password needs a channel: "3" in a write and instance 2 in a read are both the one
// at 508 + 464 * 2 + 364 = 1800. The other secrets exist once, and the channel makes no difference
// to them.
TEST_F(ConnectRows, SecretsShowAsTheMaskAndSurviveIt) {
  struct Case {
    const char* name;
    uint8_t* at;
  };
  const Case cases[] = {
      {"MailPwd", Cfg() + 11180},
      {"RecFtpPassWord", Cfg() + 508 + 464 * 2 + 364},
      {"PPPPassWord", Cfg() + 11007},
      {"WifiApPassw", Cfg() + 11468},
      {"WifiStaPassw", Cfg() + 11533},
      {"WifiStaVApPassw", Cfg() + 11604},
      {"MQTTPassword", Cfg() + 11928},
  };
  const std::string mask = webjni::SecretMask;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fields = std::string("Reci # ") + c.name;
    PutText(c.at, "");
    EXPECT_EQ(sv._Get(c.name, 2), "#");
    PutText(c.at, "old-secret");
    EXPECT_EQ(sv._Get(c.name, 2), "#" + mask);
    Store(fields, "3#" + mask);
    EXPECT_STREQ(reinterpret_cast<const char*>(c.at), "old-secret");
    // Sending the mask marks nothing, so no write-back touches the password.
    EXPECT_TRUE(sv.StoredRanges().empty());
    Store(fields, "3#new-secret");
    EXPECT_STREQ(reinterpret_cast<const char*>(c.at), "new-secret");
  }
}

}  // namespace
