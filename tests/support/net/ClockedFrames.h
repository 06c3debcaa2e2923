#pragma once
// Numbered frames (or publications) fed one each second of a test's clock,
// the clock the output under test stamps its queue with, and what of them
// the output should still send when its peer comes back: for the tests of
// what an output holds across an outage. Header-only.

#include <cstddef>
#include <functional>
#include <vector>

namespace station_test {

class ClockedFrames {
 public:
  double now = 0;  // the test's clock, in seconds
  int next = 0;    // the number of the next frame

  // Hands `count` numbers to `feed`, one each second of the clock.
  void Feed(int count, const std::function<void(int)>& feed) {
    for (int i = 0; i < count; ++i, now += 1) {
      fed_at_.push_back(now);
      feed(next++);
    }
  }
  // How long before `back` frame `n` was fed.
  double Age(int n, double back) const { return back - fed_at_[static_cast<std::size_t>(n)]; }
  // The numbers from `first` on that are at most `bound` seconds old at
  // `back`: what an output sends when its peer is back then.
  std::vector<int> Current(int first, double back, double bound = 10) const {
    std::vector<int> numbers;
    for (int n = first; n < next; ++n)
      if (Age(n, back) <= bound) numbers.push_back(n);
    return numbers;
  }

 private:
  std::vector<double> fed_at_;
};

}  // namespace station_test
