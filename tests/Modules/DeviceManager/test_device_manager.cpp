// The device identity in a temporary root: the saved section byte for byte,
// the UUID across restarts, keys of others left alone, the edition table,
// the model answers, the factory lines and the provisioning
// program's arguments. Model detection on real links is in
// test_model_detection.cpp (sandbox).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "IdentityRoot.h"
#include "LogCapture.h"
#include "StdoutPipe.h"

using station_test::IdentityRoot;
using station_test::PutFile;
using station_test::ReadFileBytes;
using Vandra_Module::T820Pro_DeviceManager;

namespace {

// Checks the device identity through what it keeps in memory, prints, and saves in the
// configuration file. A test builds it with Start, changes it through Setup or by writing its
// fields, and then calls Start again: that drops the cached document, so the second identity knows
// only what reached the file. Whether a change was saved is judged by that second identity or by
// comparing the file's text. A configuration file or kernel UUID the test wants read has to be in
// place before Start, because the identity is initialised there.
class Identity : public IdentityRoot {};

// A record that an earlier station saved, beside another module's section
// and with a key of a later version inside the identity's own section.
const char* const kStoredFile =
    "{\n"
    "  \"Logger\" : {\n"
    "    \"Printer\" : {\n"
    "      \"Enable\" : true\n"
    "    }\n"
    "  },\n"
    "  \"DeviceManager\" : {\n"
    "    \"SN\" : \"2301A77\",\n"
    "    \"UUID\" : \"11111111-2222-4333-8444-555555555555\",\n"
    "    \"Platform\" : \"EC20\",\n"
    "    \"Product\" : \"T820ProIII\",\n"
    "    \"Hardware_Version\" : \"HW2\",\n"
    "    \"Product_Branch\" : \"WP57\",\n"
    "    \"Firmware_Version\" : \"V3.9.0.0\",\n"
    "    \"Compatibility_Monotony_Version\" : 4,\n"
    "    \"Parameters\" : {\n"
    "      \"BranchID\" : \"R11\",\n"
    "      \"BeiDouOnly\" : false,\n"
    "      \"Antenna\" : \"kept\"\n"
    "    },\n"
    "    \"Later\" : [1, 2]\n"
    "  }\n"
    "}\n";

TEST_F(Identity, FirstStartSavesTheBeiDouRowOfTheModelAndKeepsItsUuid) {
  // The capture has to be open before Start, since the message about the missing edition code is
  // printed while the identity is initialised.
  station_test::StdoutPipe out;
  auto identity = Start();
  // No eth1 and no Wi-Fi driver: a T820ProII, which a record without an
  // edition code takes for its BeiDou-only row.
  EXPECT_EQ(ConfigText(),
            "{\n"
            "  \"DeviceManager\" : {\n"
            "    \"SN\" : \"NULL\",\n"
            "    \"UUID\" : \"0b4f6a1e-2c3d-4e5f-8a9b-0c1d2e3f4a5b\",\n"
            "    \"Platform\" : \"\",\n"
            "    \"Product\" : \"BD-T820ProII\",\n"
            "    \"Hardware_Version\" : \"\",\n"
            "    \"Product_Branch\" : \"\",\n"
            "    \"Firmware_Version\" : \"V4.0.0.0\",\n"
            "    \"Compatibility_Monotony_Version\" : 0,\n"
            "    \"Parameters\" : {\n"
            "      \"BranchID\" : \"B15\",\n"
            "      \"BeiDouOnly\" : true\n"
            "    }\n"
            "  }\n"
            "}\n");
  EXPECT_NE(out.Text().find("Parameters[BranchID] is NULL \n"), std::string::npos);

  // The kernel hands out a new UUID on every read; the record keeps its own.
  PutFile(Vandra::SysPath("/proc/sys/kernel/random/uuid"), "99999999-9999-4999-8999-999999999999\n");
  // The kernel file already holds the other UUID here, so an identity that read it again would
  // differ both in memory and in the saved text.
  const std::string first = ConfigText();
  auto again = Start();
  EXPECT_EQ(again->UUID, kUuid);
  EXPECT_EQ(ConfigText(), first);
}

TEST_F(Identity, StoredRecordIsKeptWithForeignKeysAndTheRunningVersion) {
  // The stored model is a T820ProIII although this root has nothing that would lead to one, so
  // keeping it shows that a saved product is not replaced by detection.
  PutFile(configFile, kStoredFile);
  station_test::StdoutPipe out;
  auto identity = Start();
  EXPECT_EQ(identity->Product, "T820ProIII");
  EXPECT_EQ(identity->Compatibility_Monotony_Version, 4);
  EXPECT_EQ(out.Text().find("BranchID"), std::string::npos);
  // Both version texts are 8 characters long, and the version is the sole difference allowed. The
  // Logger section, "Antenna" and "Later" mean nothing to the identity, yet they must come through
  // the save with their place and layout intact.
  std::string expected = kStoredFile;
  expected.replace(expected.find("V3.9.0.0"), 8, "V4.0.0.0");
  EXPECT_EQ(ConfigText(), expected);
}

TEST_F(Identity, EveryEditionCodeAndAnUnknownOne) {
  struct Case {
    const char* code;
    const char* product;
    const char* branch;
    bool beidouOnly;
    const char* model;  // which model test answers true
  };
  // A B code stands for the BeiDou-only edition of a model: its product has the "BD-" prefix and
  // its flag is true. R08, R09 and R11 differ from the other R rows in having a branch of their
  // own.
  const Case cases[] = {
      {"R01", "T820ProII", "MainLine", false, "II"},   {"B15", "BD-T820ProII", "MainLine", true, "II"},
      {"R02", "T820ProII", "MainLine", false, "II"},   {"B16", "BD-T820ProII", "MainLine", true, "II"},
      {"R03", "T820ProIII", "MainLine", false, "III"}, {"B17", "BD-T820ProIII", "MainLine", true, "III"},
      {"R04", "T860Pro", "MainLine", false, "860"},    {"B18", "BD-T860Pro", "MainLine", true, "860"},
      {"R08", "T860Pro", "Zudadi", false, "860"},      {"R09", "T860Pro", "ostrane", false, "860"},
      {"R11", "T820ProIII", "WP57", false, "III"},
  };
  auto identity = Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // One identity goes through all rows, so each Setup also has to clear what the row before left
    // behind: after B15 has set the flag, R02 must turn it off again.
    identity->Setup("123", c.code);
    EXPECT_EQ(identity->SN, "123");
    EXPECT_EQ(identity->Platform, "EC20");
    EXPECT_EQ(identity->Get_Product(), c.product);
    EXPECT_EQ(identity->Get_Product_Branch(), c.branch);
    EXPECT_EQ(identity->BranchID(), c.code);
    EXPECT_EQ(identity->Parameters["BeiDouOnly"], Vandra::JSON(c.beidouOnly));
    EXPECT_EQ(identity->is_T820ProII(), std::string(c.model) == "II");
    EXPECT_EQ(identity->is_T820ProIII(), std::string(c.model) == "III");
    EXPECT_EQ(identity->is_T860Pro(), std::string(c.model) == "860");
    // What was set is what the next start reads.
    auto restarted = Start();
    EXPECT_EQ(restarted->Product, c.product);
    EXPECT_EQ(restarted->Product_Branch, c.branch);
    EXPECT_EQ(restarted->Platform, "EC20");
    EXPECT_EQ(restarted->BranchID(), c.code);
  }
  // Ties this list to the module's own table of 11 rows, so an edition added there without a case
  // here makes the test fail.
  EXPECT_EQ(T820Pro_DeviceManager::EditionCount, sizeof cases / sizeof cases[0]);

  // A code of no row: stored, the branch reset, model and flag untouched.
  identity->Setup("124", "X99");
  EXPECT_EQ(identity->Product, "T820ProIII");
  EXPECT_EQ(identity->Product_Branch, "MainLine");
  EXPECT_EQ(identity->BranchID(), "X99");
  EXPECT_EQ(identity->Parameters["BeiDouOnly"], Vandra::JSON(false));
  EXPECT_EQ(Start()->Product, "T820ProIII");
}

TEST_F(Identity, ModelTests) {
  using Model = Vandra_Module::T820Pro_NetworkInterface::Model;
  struct Case {
    const char* product;
    bool ii, iii, t860;
    Model model;
  };
  // The name must match in full and in the same letter case, with "BD-" as the one optional
  // prefix. "T820ProIII" begins with "T820ProII" but must not answer as that model, and a fourth
  // "I" matches nothing.
  const Case cases[] = {
      {"T820ProII", true, false, false, Model::T820ProII},
      {"BD-T820ProII", true, false, false, Model::T820ProII},
      {"bd-T820ProII", false, false, false, Model::Other},
      {"T820ProIII", false, true, false, Model::T820ProIII},
      {"BD-T820ProIII", false, true, false, Model::T820ProIII},
      {"T860Pro", false, false, true, Model::T860Pro},
      {"BD-T860Pro", false, false, true, Model::T860Pro},
      {"t860pro", false, false, false, Model::Other},
      {"T820ProIIII", false, false, false, Model::Other},
      {"", false, false, false, Model::Other},
  };
  // Built without Init, so no file or detection plays a part and the answers depend on Product
  // alone.
  T820Pro_DeviceManager identity("Mainline", "V4.0.0.0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    identity.Product = c.product;
    EXPECT_EQ(identity.is_T820ProII(), c.ii);
    EXPECT_EQ(identity.is_T820ProIII(), c.iii);
    EXPECT_EQ(identity.is_T860Pro(), c.t860);
    EXPECT_EQ(identity.NetworkModel(), c.model);
  }
}

TEST_F(Identity, FactoryLinesAndTheLoggedRecord) {
  auto identity = Start();
  identity->SN = "A1";
  // Written straight into the parameters, without Setup, so nothing is derived from the new code:
  // the flag in the logged text below is still the true from the first start.
  identity->Parameters["BranchID"] = "B17";
  {
    station_test::StdoutPipe out;
    station_test::LogCapture log;
    identity->Print();
    EXPECT_EQ(out.ReadUntil("END \n"), "RECEIVER B17 A1 END \n");
    const std::vector<std::string> bodies = log.Bodies();
    // An ASSERT, because the checks below index up to 9 and would read past the end of a shorter
    // list.
    ASSERT_EQ(bodies.size(), 10u);
    EXPECT_NE(bodies[1].find("]   SN: \tA1"), std::string::npos) << bodies[1];
    EXPECT_NE(bodies[9].find("]   Parameters: \r\n{\n  \"BranchID\" : \"B17\",\n  \"BeiDouOnly\" : true\n}\r\n"),
              std::string::npos)
        << bodies[9];
  }
  identity->Parameters["BranchID"] = "R01";
  {
    station_test::StdoutPipe out;
    identity->Read_SN_Branch_ID();
    EXPECT_EQ(out.ReadUntil("\n"), "SN:A1*HWV:R01\n");
  }
  // An edition code that is null prints as nothing.
  identity->Parameters["BranchID"] = Vandra::JSON();
  {
    station_test::StdoutPipe out;
    identity->Print();
    identity->Read_SN_Branch_ID();
    // The two spaces after RECEIVER are the separators on either side of the empty code; the SN
    // keeps its place in the line.
    EXPECT_EQ(out.ReadUntil("HWV:\n"), "RECEIVER  A1 END \nSN:A1*HWV:\n");
  }
}

TEST_F(Identity, ProvisioningProgramGetsEachTextAsOneArgument) {
  // A stand-in of the provisioning program: one line per argument.
  const std::string program = Vandra::SysPath("/home/root/config");
  // Each argument is written in angle brackets on its own line to a file named after the program,
  // so a text that was split at a space or changed by a shell would show as extra or different
  // lines.
  PutFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>\\n' \"$a\"; done > \"$0.args\"\n");
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);

  auto identity = Start();
  // Both texts are chosen to go wrong if pasted into a command line: the quote in the serial
  // number would end a quoted word and let "touch" run, and $(id) would be replaced by its output.
  identity->Setup("SN 7'; touch /tmp/x; '", "R04", "aa:bb \"cc\" $(id)");
  // The third argument of Setup comes first and the serial number second. The file is read
  // straight after Setup, so Setup has to have waited for the program to finish.
  EXPECT_EQ(ReadFileBytes(program + ".args"), "<aa:bb \"cc\" $(id)>\n<SN 7'; touch /tmp/x; '>\n");
  EXPECT_EQ(identity->Product, "T860Pro");
  EXPECT_EQ(Start()->SN, "SN 7'; touch /tmp/x; '");
}

TEST_F(Identity, SetupOnAnotherThreadNeverTearsWhatReadersSee) {
  auto identity = Start();
  // The first start leaves the BD-T820ProII row with B15, which is neither of the two pairs
  // accepted below, so the reader needs a known pair before the thread begins.
  identity->Setup("1", "R01");
  std::thread run([&] {
    // Odd rounds set B18 and even ones R01, so product and code change together on every round.
    for (int i = 0; i < 50; ++i) identity->Setup(std::to_string(i), i % 2 ? "B18" : "R01");
  });
  for (int i = 0; i < 2000; ++i) {
    // Product and edition code are two separate reads, so the reader must hold Lock across both;
    // otherwise a Setup in between could pair "T820ProII" with "B18". The copies are taken while
    // the lock is held.
    std::lock_guard<std::recursive_mutex> guard(identity->Lock);
    const std::string product = identity->Product;
    const std::string branch = identity->BranchID();
    ASSERT_TRUE((product == "T820ProII" && branch == "R01") || (product == "BD-T860Pro" && branch == "B18"))
        << product << " " << branch;
  }
  run.join();
}

}  // namespace
