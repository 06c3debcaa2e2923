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
#include <vector>

#include "Vandra_AsyncStream_IO.h"

namespace Vandra {

template <typename T>
class Publisher {
 public:
  std::vector<std::function<void(T)>> subscribers;

  Publisher() = default;

  void Subscribe(std::function<void(T)> subscriber) { subscribers.push_back(std::move(subscriber)); }

  // Calls every subscriber in subscription order, each with its own copy of
  // the value. A subscriber that throws ends the publish and the exception
  // goes to the caller. One that subscribes during the call is safe and is
  // first called on the next publish.
  void Publish(T value) {
    AsyncStream::AssertLoopThread("Publish");
    const std::size_t count = subscribers.size();
    for (std::size_t i = 0; i < count; ++i) {
      std::function<void(T)> subscriber = subscribers[i];
      subscriber(value);
    }
  }
};

}  // namespace Vandra
