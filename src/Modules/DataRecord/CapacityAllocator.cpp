/*
 * Keeps the sum of the shares as one running figure in the allocator, so a request is judged by
 * subtraction, without walking the users. Request takes its limit from GetMaxRequestSize and moves
 * Used and Share together; a refusal changes neither.
 */
#include "CapacityAllocator.h"

#include "Vandra_Logger.h"
#include "Vandra_Units.h"

namespace Vandra_Module {

namespace {
const char* const kBlue = "\33[94m";
}

CapacityUser::CapacityUser(CapacityAllocator* allocator, std::string name)
    : Name(std::move(name)), Allocator(allocator) {}

std::uint64_t CapacityUser::GetMaxRequestSize() const {
  // Used never exceeds Total through Request; guard a Total lowered later.
  const std::uint64_t others = Allocator->Used - Share;
  // With Total 100, Used 70 and Share 20, the others hold 50 and the limit is 50. Others at or
  // above Total would wrap the unsigned subtraction, hence 0.
  return others >= Allocator->Total ? 0 : Allocator->Total - others;
}

bool CapacityUser::Request(std::uint64_t size) {
  using Vandra::Utilities_Units::HumanSize;
  const std::uint64_t max = GetMaxRequestSize();
  if (size > max) {
    VLOG(300, Name.c_str(), kBlue, "Capacity Request Failed, RequestSize:%s > MaxRequestSize:%s",
         HumanSize(size).c_str(), HumanSize(max).c_str());
    return false;
  }
  // The old share comes off first, so the new size replaces it: 70 - 20 + 50 = 100.
  Allocator->Used = Allocator->Used - Share + size;
  Share = size;
  const double percent =
      Allocator->Total == 0 ? 0.0
                            : static_cast<double>(Allocator->Used) * 100.0 / static_cast<double>(Allocator->Total);
  VLOG(300, Name.c_str(), kBlue, "Capacity Request Success, RequestSize:%s Total:%s / %s (%.2f%%)",
       HumanSize(size).c_str(), HumanSize(Allocator->Used).c_str(), HumanSize(Allocator->Total).c_str(), percent);
  return true;
}

CapacityUser* CapacityAllocator::GetUser(std::string name) {
  // A new user's Share is 0, so Used stays as it is.
  owned_.push_back(std::make_unique<CapacityUser>(this, std::move(name)));
  Users.push_back(owned_.back().get());
  return Users.back();
}

CapacityUser* CapacityAllocator::FindUserByName(std::string name) {
  for (CapacityUser* u : Users)
    if (u->Name == name) return u;
  return GetUser(std::move(name));
}

}  // namespace Vandra_Module
