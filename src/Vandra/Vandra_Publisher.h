#pragma once
// Vandra::Publisher<T>: an ordered list of subscriber functions to which
// values are published. The signal descriptor publishes the signals it
// reads; the GNSS module publishes its raw chunks and decoded messages.
//
// Owned by whoever publishes. No lock: subscribing and publishing happen on
// the owner's thread (the loop thread in the station). Subscriptions last as
// long as the publisher; there is no unsubscribe. A value that points into
// the publisher's data is valid only during the call: subscribers copy what
// they keep.

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "Vandra_AsyncStream_IO.h"

namespace Vandra {

template <typename T>
class Publisher {
 public:
  std::vector<std::function<void(T)>> subscribers;

  Publisher() = default;

  void Subscribe(std::function<void(T)> subscriber) {
    if (publishing > 0)
      added.push_back(std::move(subscriber));
    else
      subscribers.push_back(std::move(subscriber));
  }

  // Calls every subscriber in subscription order, each with its own copy of
  // the value. A subscriber that throws ends the publish and the exception
  // goes to the caller. One that subscribes during the call is safe and is
  // first called on the next publish: it waits aside until the publish
  // ends, so the list is never copied or moved while it is being called.
  void Publish(T value) {
    AsyncStream::AssertLoopThread("Publish");
    Publishing guard(*this);
    const std::size_t count = subscribers.size();
    for (std::size_t i = 0; i < count; ++i) subscribers[i](value);
  }

 private:
  struct Publishing {
    explicit Publishing(Publisher& p) : owner(p) { ++owner.publishing; }
    ~Publishing() {
      if (--owner.publishing > 0 || owner.added.empty()) return;
      for (auto& s : owner.added) owner.subscribers.push_back(std::move(s));
      owner.added.clear();
    }
    Publisher& owner;
  };

  std::vector<std::function<void(T)>> added;  // subscribed during a publish
  int publishing = 0;                         // publishes under way (a subscriber may publish again)
};

}  // namespace Vandra
