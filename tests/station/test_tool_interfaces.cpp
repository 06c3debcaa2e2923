// Interface queries of the small helpers against the loopback interface of
// the sandbox's private network namespace.

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Tool.h"

namespace {

TEST(ToolInterfaces, LoopbackAddressAndNamesThatDoNotExist) {
  EXPECT_EQ(GetIPAddress("lo"), "127.0.0.1");
  char out[16];
  std::memset(out, '#', sizeof out);
  // The caller's buffer is returned, which allows use inside an expression; 16 bytes hold the
  // longest dotted IPv4 address with its terminator.
  EXPECT_EQ(cGetIPAddress("lo", out), out);
  EXPECT_STREQ(out, "127.0.0.1");

  EXPECT_EQ(GetIPAddress("nosuch0"), "");
  // `out` still holds the loopback address here, so the empty result shows that a failed query
  // clears it.
  EXPECT_STREQ(cGetIPAddress("nosuch0", out), "");
  // Only 15 characters of the name reach the request.
  EXPECT_EQ(GetIPAddress("lo" + std::string(30, 'x')), "");
}

TEST(ToolInterfaces, UpFlagOfAnInterface) {
  EXPECT_EQ(isNetworkInterfaceUp("lo"), 1);

  testing::internal::CaptureStderr();
  EXPECT_EQ(isNetworkInterfaceUp("nosuch0"), 0);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("ioctl: ", 0), 0u);

  // Loopback taken down inside this namespace only.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are read first so that clearing IFF_UP leaves the others as they were.
  ASSERT_EQ(ioctl(fd, SIOCGIFFLAGS, &req), 0);
  req.ifr_flags = static_cast<short>(req.ifr_flags & ~IFF_UP);
  ASSERT_EQ(ioctl(fd, SIOCSIFFLAGS, &req), 0);
  close(fd);
  // Loopback stays down after this test; the binding test below needs the interface to exist, not
  // to be up.
  EXPECT_EQ(isNetworkInterfaceUp("lo"), 0);
}

TEST(ToolInterfaces, SocketIsBoundToTheNamedInterface) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(SetSocketNetworkInterface(fd, "lo"), 0);
  char bound[IFNAMSIZ] = {};
  socklen_t len = sizeof bound;
  // Read back from the kernel, so the binding itself is checked and not just the return value.
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, bound, &len), 0);
  EXPECT_STREQ(bound, "lo");
  EXPECT_EQ(SetSocketNetworkInterface(fd, "nosuch0"), -1);
  close(fd);
}

}  // namespace
