#pragma once
// One consumer's wish list: which message types it wants and at which
// interval. Every data channel, NTRIP upload and recording channel owns one
// and asks `check` for each message the GNSS module publishes; the module
// merges all registered filters with operator+ to decide what the board must
// output. Stored in the consumer's settings under "filter" in the JSON form
// of toJSON/Prase:
//   {"Describe": <free>, "list": [{"ID": "RANGECMP.B", "interval": 1.0}, ...]}
// Built, merged and consulted on the event-loop thread only; nothing is
// locked.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "GNSS_Message.h"
#include "Vandra_JSON.h"
#include "Vandra_TimePoint.h"

namespace Vandra_Module {

// A std::map that knows when it changed: every way in that may change it
// (the non-const members, being built, assigned or moved from) gives it a
// new `version()`, unique in the process. A reader may keep a view of one
// map built from its contents and rebuild it only when the version moved.
template <typename Value>
class VersionedMap : public std::map<GNSS_Message_Type, Value> {
  using Base = std::map<GNSS_Message_Type, Value>;

 public:
  VersionedMap() = default;
  VersionedMap(std::initializer_list<typename Base::value_type> values) : Base(values) {}
  VersionedMap(const VersionedMap& other) : Base(other) {}
  VersionedMap(VersionedMap&& other) noexcept : Base(std::move(other)) { other.Touch(); }
  VersionedMap& operator=(const VersionedMap& other) {
    Touch();
    Base::operator=(other);
    return *this;
  }
  VersionedMap& operator=(VersionedMap&& other) noexcept {
    Touch();
    Base::operator=(std::move(other));
    other.Touch();
    return *this;
  }
  VersionedMap& operator=(std::initializer_list<typename Base::value_type> values) {
    Touch();
    Base::operator=(values);
    return *this;
  }
  ~VersionedMap() = default;

  std::uint64_t version() const { return version_; }

  // Read-only access leaves the version as it is.
  using Base::begin;
  using Base::end;
  using Base::find;
  using Base::at;
  using Base::count;

  Value& operator[](const GNSS_Message_Type& key) { return Touched().Base::operator[](key); }
  Value& operator[](GNSS_Message_Type&& key) { return Touched().Base::operator[](std::move(key)); }
  Value& at(const GNSS_Message_Type& key) { return Touched().Base::at(key); }
  typename Base::iterator begin() { return Touched().Base::begin(); }
  typename Base::iterator end() { return Touched().Base::end(); }
  typename Base::reverse_iterator rbegin() { return Touched().Base::rbegin(); }
  typename Base::reverse_iterator rend() { return Touched().Base::rend(); }
  typename Base::iterator find(const GNSS_Message_Type& key) { return Touched().Base::find(key); }
  typename Base::iterator lower_bound(const GNSS_Message_Type& key) { return Touched().Base::lower_bound(key); }
  typename Base::iterator upper_bound(const GNSS_Message_Type& key) { return Touched().Base::upper_bound(key); }
  auto equal_range(const GNSS_Message_Type& key) { return Touched().Base::equal_range(key); }
  void clear() noexcept {
    Touch();
    Base::clear();
  }
  void swap(VersionedMap& other) {
    Base::swap(other);
    Touch();
    other.Touch();
  }
  template <typename... Args>
  decltype(auto) insert(Args&&... args) {
    return Touched().Base::insert(std::forward<Args>(args)...);
  }
  void insert(std::initializer_list<typename Base::value_type> values) { Touched().Base::insert(values); }
  template <typename... Args>
  decltype(auto) insert_or_assign(Args&&... args) {
    return Touched().Base::insert_or_assign(std::forward<Args>(args)...);
  }
  template <typename... Args>
  decltype(auto) emplace(Args&&... args) {
    return Touched().Base::emplace(std::forward<Args>(args)...);
  }
  template <typename... Args>
  decltype(auto) emplace_hint(Args&&... args) {
    return Touched().Base::emplace_hint(std::forward<Args>(args)...);
  }
  template <typename... Args>
  decltype(auto) try_emplace(Args&&... args) {
    return Touched().Base::try_emplace(std::forward<Args>(args)...);
  }
  template <typename... Args>
  decltype(auto) erase(Args&&... args) {
    return Touched().Base::erase(std::forward<Args>(args)...);
  }
  template <typename... Args>
  decltype(auto) extract(Args&&... args) {
    return Touched().Base::extract(std::forward<Args>(args)...);
  }

 private:
  static std::uint64_t Next() {
    static std::atomic<std::uint64_t> next{1};
    return next++;
  }
  void Touch() { version_ = Next(); }
  VersionedMap& Touched() {
    Touch();
    return *this;
  }

  std::uint64_t version_ = Next();
};

class GNSSMessage_Filter {
 public:
  GNSSMessage_Filter() = default;
  GNSSMessage_Filter(const GNSSMessage_Filter&) = default;
  GNSSMessage_Filter(GNSSMessage_Filter&&) = default;
  GNSSMessage_Filter& operator=(const GNSSMessage_Filter&) = default;
  GNSSMessage_Filter& operator=(GNSSMessage_Filter&&) = default;
  ~GNSSMessage_Filter() = default;

  // True when the message passes: the filter is disabled, or its type is
  // wanted and its time stamp is a whole multiple of the type's interval
  // (a message without time, stamped 0, always is). A gap longer than the
  // interval since the last passing message of the type is logged as lost.
  bool check(const GNSS_Message& message);

  // The merge of two filters (neither changes): a type wanted by both gets
  // the greatest common divisor of the two intervals in whole milliseconds;
  // an NMEA sentence whose key carries the NMEA kind is capped at 1 s.
  GNSSMessage_Filter operator+(const GNSSMessage_Filter& other) const;

  // Greatest common divisor; 0 when the smaller value is 0 or negative.
  static int GCD(int a, int b);
  // Greatest common divisor in whole milliseconds (each value cut toward
  // zero); when one value is exactly 0 the other one.
  static double GCD(double a, double b);

  // "filter (size:N)\r\n" and "[TYPE] = interval\r\n" per entry.
  std::string toString() const;
  Vandra::JSON toJSON() const;
  // Reads the JSON form; a missing or malformed "list" gives no entries.
  static GNSSMessage_Filter Prase(Vandra::JSON json);
  // Empty, enabled, no description.
  void Clean();

  // Time stamp of the last message of each type that passed.
  VersionedMap<Vandra::TimePoint> lastTime;
  // Wanted interval in seconds per type; below 0.001 means not wanted.
  VersionedMap<double> intervals;
  // When false everything passes.
  bool enable = true;
  // How the filter was made (the presets record their parameters); carried
  // through JSON, never interpreted here.
  Vandra::JSON Describe;

 private:
  // check() runs per frame and consumer: it reads `intervals` and
  // `lastTime` through this view indexed by GNSS_Message_Type::Kind(),
  // rebuilt when their version moved. A copied or moved filter starts
  // without one (the pointers belong to the source's map).
  struct Resolved {
    struct Slot {
      bool wanted = false;
      double interval = 0;
      Vandra::TimePoint* last = nullptr;  // into lastTime, once the type passed
    };
    Resolved() = default;
    Resolved(const Resolved&) {}
    Resolved& operator=(const Resolved&) {
      intervalsVersion = lastTimeVersion = 0;
      slots.clear();
      return *this;
    }
    ~Resolved() = default;
    std::uint64_t intervalsVersion = 0;  // 0: never built
    std::uint64_t lastTimeVersion = 0;
    std::vector<Slot> slots;
  };
  Resolved::Slot* Resolve(const GNSS_Message_Type& type);
  Resolved resolved_;
};

}  // namespace Vandra_Module
