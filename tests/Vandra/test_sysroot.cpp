/*
 * Checks that SysPath puts the Sysroot() prefix before an absolute path with exactly one slash
 * between them, and hands relative and empty paths back unchanged.
 */
#include <gtest/gtest.h>

#include "Vandra_Sysroot.h"

TEST(Sysroot, PathsAreJoinedOnce) {
  struct Case { const char* root; const char* path; const char* want; };
  const Case cases[] = {
      {"", "/dev/ttyS3", "/dev/ttyS3"},
      {"/tmp/r", "/dev/ttyS3", "/tmp/r/dev/ttyS3"},
      {"/tmp/r/", "/dev/ttyS3", "/tmp/r/dev/ttyS3"},
      {"/tmp/r", "relative/file", "relative/file"},
      {"/tmp/r", "", ""},
  };
  for (const auto& c : cases) {
    Vandra::Sysroot() = c.root;
    EXPECT_EQ(Vandra::SysPath(c.path), c.want) << "root '" << c.root << "' path '" << c.path << "'";
  }
}
