#pragma once
// Counts every heap allocation of a benchmark program (operator new is
// replaced in AllocationCount.cpp, linked into each program that includes
// this). Read the counter before and after the work measured.

#include <atomic>

namespace station_bench {

extern std::atomic<long long> g_allocations;

inline long long Allocations() { return g_allocations.load(std::memory_order_relaxed); }

}  // namespace station_bench
