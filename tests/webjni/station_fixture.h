#pragma once
// A bridge object attached to the segments of the stand-in station of the
// webshm tests (private IPC namespace; webshm.so bound at its delivered
// path). Every segment starts filled with bytes unlike any value a test
// writes, so each stored byte shows as a change, and the save request is
// down.

#include "jnishm.h"
#include "webshm_harness.h"

#include <gtest/gtest.h>

namespace webjni_test {

class AtTheStation : public ::testing::Test {
 protected:
  void SetUp() override {
    webshm_test::Scribble(33);
    station.Set("m.ConfigIsSave", {0});
  }
  webshm_test::StationStandin station;  // first: the station creates the segments
  jnishm sv;
};

}  // namespace webjni_test
