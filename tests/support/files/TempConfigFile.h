#pragma once
// Points the configuration file of every module built while the object
// lives at a fresh file in a temporary folder (link `vandra`). Declare it
// before the modules of a fixture, so that they are built with it.
//
//   station_test::TempConfigFile config;
//   Vandra_Module::GNSS_Module module;   // its settings go to config.path()

#include <string>

#include "TestSupport.h"
#include "Vandra_Module_Config.h"

namespace station_test {

class TempConfigFile {
 public:
  TempConfigFile() : dir_("config-file"), path_(dir_.file("Config.json")) {
    Vandra::Module_Config::Dafault_Filename() = path_;
  }
  ~TempConfigFile() { Vandra::Module_Config::Dafault_Filename().clear(); }
  TempConfigFile(const TempConfigFile&) = delete;
  TempConfigFile& operator=(const TempConfigFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace station_test
