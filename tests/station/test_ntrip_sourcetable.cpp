// The Base64 encoder of NTRIP credentials: its text, its cut at the
// caller's size and the full length it reports either way.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ntrip_sourcetable.h"

TEST(NtripCredentials, EncodesCutsAndReportsTheFullLength) {
  struct Case {
    const char* user;
    const char* password;
    int size;
    const char* text;
    int length;
  } cases[] = {
      {"alice", "s3cret", 64, "YWxpY2U6czNjcmV0", 16},
      {"abc", "", 64, "YWJjOg==", 8},
      {"abc", "", 5, "YWJj", 8},  // cut: 4 characters and the NUL
      {"", "pw", 64, "OnB3", 4},
      {"", "", 64, "", 0},        // no credentials, not the encoding of ":"
      {"abc", "", 1, "", 8},
  };
  for (const Case& c : cases) {
    char out[64];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(encode(out, c.size, c.user, c.password), c.length) << c.user << ":" << c.password << " size " << c.size;
    EXPECT_STREQ(out, c.text) << c.user << ":" << c.password << " size " << c.size;
  }
  // Size 0: nothing is written, the length is still told.
  char untouched[2] = {'x', '\0'};
  EXPECT_EQ(encode(untouched, 0, "abc", ""), 8);
  EXPECT_EQ(untouched[0], 'x');
}
