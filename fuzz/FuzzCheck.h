#pragma once
// CHECK(cond): a fuzz target's invariant. A broken one aborts, which libFuzzer
// reports as a crash with the input that caused it.

#include <cstdlib>

#define CHECK(cond)            \
  do {                         \
    if (!(cond)) std::abort(); \
  } while (0)
