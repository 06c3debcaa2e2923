// Board commands handed to the receiver module from several threads at
// once, as the older code base's threads do. Also built with
// ThreadSanitizer (tests/Vandra/tsan), where any race fails the run.

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BoardQueueTest.h"
#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "VandraBridge.h"
#include "VandraBridge_C.h"
#include "Vandra_Module.h"

namespace {

using CommandThreads = station_test::BoardQueueTest;

TEST_F(CommandThreads, CommandsFromSeveralThreadsAllArriveInTheirOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string line = "cmd " + std::to_string(t) + " " + std::to_string(i);
        VandraBridge_gnssModule_SendCommand(line.c_str());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto queue = Queue();
  ASSERT_EQ(queue.size(), static_cast<std::size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : queue) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "cmd %d %d\r\n", &t, &i), 2) << line;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(i, next[t]++) << "thread " << t;
  }
}

}  // namespace
