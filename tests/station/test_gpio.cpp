// GPIO lines through a fake sysfs tree under a temporary system root: the
// names of the lines, the exact bytes written to the export, direction and
// value files (their terminating zero included), the value read back, and
// the failures printed when a file is missing.

#include "gpio.h"

#include <gtest/gtest.h>

#include <string>

#include "FileTree.h"
#include "TestSupport.h"
#include "Vandra_Sysroot.h"

namespace {

using station_test::PutFile;
using station_test::ReadFileBytes;

class GpioTree : public ::testing::Test {
 protected:
  void SetUp() override { Vandra::Sysroot() = root_.path(); }
  void TearDown() override { Vandra::Sysroot().clear(); }

  std::string Gpio(const std::string& relative) const { return root_.path() + "/sys/class/gpio/" + relative; }
  // An exported line as the kernel shows it: its direction and value files.
  void ExportedLine(const std::string& name) {
    PutFile(Gpio(name + "/direction"), "");
    PutFile(Gpio(name + "/value"), "");
  }

  station_test::TempDir root_{"gpio-root"};
};

TEST(GpioNames, BankLetterAndIndexOrPlainNumber) {
  const struct {
    unsigned line;
    int naming;
    const char* name;
  } cases[] = {
      {7, 1, "pioA7"},  {45, 1, "pioB13"}, {14, 1, "pioA14"}, {0, 1, "pioA0"},   {31, 1, "pioA31"},
      {32, 1, "pioB0"}, {100, 1, "pioD4"}, {7, 0, "gpio7"},   {45, 0, "gpio45"}, {14, 5, "pioA14"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetIOName(c.line, c.naming), c.name) << c.line << " naming " << c.naming;
  EXPECT_EQ(KernelFlag, 1);
}

TEST_F(GpioTree, WritesTheExactBytesTheKernelExpects) {
  PutFile(Gpio("export"), "");
  PutFile(Gpio("unexport"), "");
  ExportedLine("pioA7");
  ExportedLine("pioB13");

  EXPECT_EQ(gpio_export(45), 0);
  EXPECT_EQ(ReadFileBytes(Gpio("export")), "45");
  EXPECT_EQ(gpio_unexport(7), 0);
  EXPECT_EQ(ReadFileBytes(Gpio("unexport")), "7");

  EXPECT_EQ(gpio_set_dir(7, 1, 1), 0);
  EXPECT_EQ(ReadFileBytes(Gpio("pioA7/direction")), std::string("out\0", 4));
  EXPECT_EQ(gpio_set_dir(45, 0, 1), 0);
  EXPECT_EQ(ReadFileBytes(Gpio("pioB13/direction")), std::string("in\0", 3));

  EXPECT_EQ(Tesrik_SetGPIO_High(7, 1), 0);
  EXPECT_EQ(ReadFileBytes(Gpio("pioA7/value")), std::string("1\0", 2));
  EXPECT_EQ(Tesrik_SetGPIO_Low(45, 1), 0);
  EXPECT_EQ(ReadFileBytes(Gpio("pioB13/value")), std::string("0\0", 2));
  EXPECT_EQ(gpio_set_value(7, 0, 1), 0);  // any value but 0 is high, 0 is low
  EXPECT_EQ(ReadFileBytes(Gpio("pioA7/value")), std::string("0\0", 2));
}

TEST_F(GpioTree, PlainNamingWritesUnderGpioN) {
  ExportedLine("gpio7");
  EXPECT_EQ(gpio_set_dir(7, 1, 0), 0);
  EXPECT_EQ(gpio_set_value(7, 9, 0), 0);
  EXPECT_EQ(ReadFileBytes(Gpio("gpio7/direction")), std::string("out\0", 4));
  EXPECT_EQ(ReadFileBytes(Gpio("gpio7/value")), std::string("1\0", 2));
  EXPECT_EQ(station_test::Entries(Gpio("")), std::vector<std::string>{"gpio7"});
}

TEST_F(GpioTree, ReadsOnlyAZeroOrAOne) {
  const struct {
    const char* content;
    unsigned expected;
  } cases[] = {{"1\n", 1}, {"0\n", 0}, {"x", 5}, {"", 5}};
  for (const auto& c : cases) {
    PutFile(Gpio("pioA14/value"), c.content);
    unsigned value = 5;
    EXPECT_EQ(gpio_get_value(14, &value, 1), 0);
    EXPECT_EQ(value, c.expected) << '"' << c.content << '"';
  }
}

TEST_F(GpioTree, MissingFilesArePrintedAndNegative) {
  const struct {
    const char* what;
    int (*call)();
    const char* printed;
  } cases[] = {
      {"export", [] { return gpio_export(7); }, "gpio/export: No such file or directory"},
      {"unexport", [] { return gpio_unexport(7); }, "gpio/unexport: No such file or directory"},
      {"value of a line never exported", [] { return gpio_set_value(7, 1, 1); }, "gpio/set-value: No such file"},
      {"read value", [] { unsigned v = 0; return gpio_get_value(7, &v, 1); }, "gpio_get_value: No such file"},
      {"direction", [] { return gpio_set_dir(7, 1, 1); }, "/sys/class/gpio/pioA7/direction: No such file"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_LT(c.call(), 0) << c.what;
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(c.printed), std::string::npos) << c.what;
  }
  EXPECT_TRUE(station_test::Entries(Gpio("")).empty()) << "a failed open creates nothing";
}

TEST_F(GpioTree, InitCarriesOnWhenTheLineIsExportedAlready) {
  // No export file: the export fails (the line may be exported already), yet
  // the line still becomes an output.
  ExportedLine("pioA14");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Tesrik_GPIO_Init(14, 1), 0);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("gpio/export"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(Gpio("pioA14/direction")), std::string("out\0", 4));
}

}  // namespace
