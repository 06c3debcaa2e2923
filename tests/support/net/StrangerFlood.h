#pragma once
// What a flood of strangers costs the station's log: 3000 connections to a
// port from eight networks, each sending `opening` once (a request without
// a key, a source-table request), while the test's loop turns; then the
// lines of level 300 and up the logger was offered, and how many of them
// the log files of a LogFolder hold.
//
//   LogFolder folder(300000);
//   FloodOfStrangers(folder, port, "GET / HTTP/1.0\r\n\r\n").ExpectTheLogKept("source-table requests", folder);

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "LogFolder.h"
#include "LoopTestSupport.h"
#include "StrangerCrowd.h"

namespace station_test {

struct FloodCost {
  static constexpr std::size_t kConnections = 3000;

  bool done = false;      // every connection was made
  double seconds = 0;
  int offered = 0;        // lines of level 300 and up logged meanwhile
  std::size_t kept = 0;   // lines the log files gained

  // The most lines the budgets let through in that time: for each minute
  // begun, 60 and the count line of the strangers' budget and as many of
  // the refusals' one, and a few of the station's own.
  std::size_t Bound() const { return (static_cast<std::size_t>(seconds / 60) + 1) * 2 * (60 + 1) + 10; }

  // Prints the figures, then checks what the log must have kept: every
  // connection made, the previous hour's file whole, no more lines than
  // the budget lets through, and the count of the rest when there was a
  // rest.
  void ExpectTheLogKept(const char* what, const LogFolder& folder) const {
    std::printf("[figures] %zu %s in %.1f s: %d lines of level 300 and up logged; the log files hold %zu of them, "
                "the previous hour's file %s\n",
                kConnections, what, seconds, offered, kept, folder.EarlierKept() ? "kept" : "gone");
    EXPECT_TRUE(done) << "the crowd did not make its connections in time";
    EXPECT_TRUE(folder.EarlierKept());
    EXPECT_LE(kept, Bound());
    if (static_cast<std::size_t>(offered) > kept)
      EXPECT_GE(folder.Count("lines of peers that have not authenticated not logged: "), 1);
  }
};

inline FloodCost FloodOfStrangers(LogFolder& folder, int port, const std::string& opening) {
  FloodCost cost;
  const std::size_t before = folder.Lines().size();
  std::vector<std::string> sources;
  for (int network = 1; network <= 8; ++network) sources.push_back("127.0." + std::to_string(network) + ".2");
  LogCapture offered;
  const auto start = std::chrono::steady_clock::now();
  {
    StrangerCrowd crowd({port, sources, 0, opening, 16, FloodCost::kConnections, 0});
    cost.done = RunLoopUntil([&] { return crowd.Done(); }, 240);
    RunLoopUntil([] { return false; }, 1);
  }
  RunLoopUntil([] { return false; }, 1);
  cost.seconds = SecondsSince(start);
  const std::size_t after = folder.Lines().size();
  cost.kept = after - std::min(before, after);
  for (const LogCapture::Line& line : offered.Lines()) cost.offered += line.level >= 300;
  return cost;
}

}  // namespace station_test
