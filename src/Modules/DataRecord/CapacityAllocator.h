#pragma once
// A storage budget shared among named users: each user holds a share of one
// total, and a request to change a share is refused when the other users'
// shares leave too little room. The REST API asks it before it changes a
// recording channel's size limit ("Record-1" to "Record-5"), when it was
// given one; the station builds none.
//
// Ownership and threads: the pool owns its users and never removes them;
// used from the REST API's handlers on the event-loop thread only, no locks.

#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace Vandra_Module {

class CapacityAllocator;

class CapacityUser {
 public:
  CapacityUser(CapacityAllocator* allocator, std::string name);

  std::uint64_t Share = 0;
  std::string Name;
  CapacityAllocator* Allocator;

  // Total - Used + Share: the largest share this user may hold now.
  std::uint64_t GetMaxRequestSize() const;
  // Makes `size` the share when it fits; a smaller size gives bytes back.
  bool Request(std::uint64_t size);
};

class CapacityAllocator {
 public:
  explicit CapacityAllocator(std::uint64_t total = 0) : Total(total) {}
  CapacityAllocator(const CapacityAllocator&) = delete;
  CapacityAllocator& operator=(const CapacityAllocator&) = delete;

  std::uint64_t Total;
  std::uint64_t Used = 0;
  std::list<CapacityUser*> Users;  // creation order

  // Always a new user, appended to Users.
  CapacityUser* GetUser(std::string name);
  // The first user of that name, else a new one.
  CapacityUser* FindUserByName(std::string name);

 private:
  std::list<std::unique_ptr<CapacityUser>> owned_;
};

}  // namespace Vandra_Module
