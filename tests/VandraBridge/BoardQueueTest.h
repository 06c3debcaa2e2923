#pragma once
// A fixture for the bridge's board-command functions: the receiver module on
// a pty whose board never answers, so that queued commands stay in the
// link's queue for the test to read, published as the start-up publishes it.
// The test's thread is the loop's.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "PtyPair.h"
#include "TempConfigFile.h"
#include "VandraBridge.h"
#include "Vandra_Module.h"

namespace station_test {

class BoardQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vandra::AsyncStream::Signal::Block();
    ASSERT_TRUE(board.ok());
    gnss.LinkTickSeconds = 1000;  // no tick: queued commands stay queued
    gnss.Init_Uart(board.port, 2, 921600);
    ASSERT_NE(gnss.gnssIO, nullptr);
    std::lock_guard<std::mutex> guard(gnss.gnssIO->lock);
    gnss.gnssIO->commandQueue.clear();
    glo_gnss = &gnss;
  }
  void TearDown() override { glo_gnss = nullptr; }

  // The queued lines, with their line ends.
  std::vector<std::string> Queue() {
    std::lock_guard<std::mutex> guard(gnss.gnssIO->lock);
    return {gnss.gnssIO->commandQueue.begin(), gnss.gnssIO->commandQueue.end()};
  }

  TempConfigFile config;
  PtyPair board;
  Vandra_Module::GNSS_Module gnss;
};

}  // namespace station_test
