#pragma once
// Numbered frames (or publications) fed one each second of a test's clock,
// the clock the output under test stamps its queue with, and what of them
// the output should still send when its peer comes back: for the tests of
// what an output holds across an outage. Header-only.

#include <cstddef>
#include <functional>
#include <vector>

namespace station_test {

class ClockedFrames;

// What one outage showed: the first frame fed while the peer was away, the
// moment the output could send again, and the numbers that arrived after
// that, up to the live frame.
struct OutageSeen {
  int first = 0;
  double back = 0;
  std::vector<int> got;
};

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
  // One outage of `seconds` on the clock: `stop` sends the peer away, a
  // frame is fed each second through `feed`, `start` brings the peer back
  // (it may move the clock, as a login's answer does), then one live frame
  // is fed and `arrivals(last)` reads up to it.
  OutageSeen Outage(int seconds, const std::function<void()>& stop, const std::function<void()>& start,
                    const std::function<void(int)>& feed, const std::function<std::vector<int>(int)>& arrivals) {
    OutageSeen seen;
    stop();
    seen.first = next;
    Feed(seconds, feed);
    start();
    seen.back = now;
    Feed(1, feed);
    seen.got = arrivals(next - 1);
    return seen;
  }

 private:
  std::vector<double> fed_at_;
};

}  // namespace station_test
