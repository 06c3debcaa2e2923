// A fixture for the outputs the GNSS module feeds (data channels, NTRIP
// uploads): one module on a temporary settings file, outputs made by index
// and kept until the test ends, frames fed through the module's receive path,
// and peer descriptors closed at the end. Runs on the test's thread, which is
// the loop's.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "GNSS_Module.h"
#include "LoopTestSupport.h"
#include "TempConfigFile.h"

namespace station_test {

template <typename Output>
class ModuleOutputTest : public ClientLoopTest {
 protected:
  void SetUp() override {
    ClientLoopTest::SetUp();
    Vandra_Module::GNSS_Message_Type::Init();
  }
  void TearDown() override {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }

  Output& Make(int index = 1) {
    outputs.emplace_back(new Output(index, &module));
    outputs.back()->Init();
    return *outputs.back();
  }
  void Feed(const std::string& bytes) {
    for (char c : bytes) module.Decode_Optimized(static_cast<unsigned char>(c));
  }

  TempConfigFile config;
  Vandra_Module::GNSS_Module module;
  std::vector<std::unique_ptr<Output>> outputs;
  std::vector<int> fds;
};

}  // namespace station_test
