// The USB test entry: a GNSS module of its own on the board's USB link,
// found by its vendor and product ids, over a fake device.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "USB.h"
#include "Work_Integrate.h"

namespace {

// Records which device was asked for; the IN endpoint stays quiet.
class FakeBoard final : public Vandra_Module::USB::Backend {
 public:
  int Init() override { return 0; }
  int CountDevices() override { return 1; }
  libusb_device_handle* Open(uint16_t vendor, uint16_t product) override {
    std::lock_guard<std::mutex> guard(lock);
    opened.emplace_back(vendor, product);
    return reinterpret_cast<libusb_device_handle*>(&token);
  }
  void Close(libusb_device_handle*) override {}
  int KernelDriverActive(libusb_device_handle*, int) override { return 0; }
  int DetachKernelDriver(libusb_device_handle*, int) override { return 0; }
  int ClaimInterface(libusb_device_handle*, int) override {
    std::lock_guard<std::mutex> guard(lock);
    ++claims;
    return 0;
  }
  int ReleaseInterface(libusb_device_handle*, int) override { return 0; }
  int BulkTransfer(libusb_device_handle*, unsigned char endpoint, unsigned char*, int length, int* transferred,
                   unsigned int timeout_ms) override {
    if (endpoint == 0x03) {
      *transferred = length;
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms < 20 ? timeout_ms : 20));
    *transferred = 0;
    return LIBUSB_ERROR_TIMEOUT;
  }
  std::string ErrorName(int code) override { return "code " + std::to_string(code); }

  std::mutex lock;
  std::vector<std::pair<uint16_t, uint16_t>> opened;
  int claims = 0;
  int token = 0;
};

// Outlives the entry's module (built later, destroyed first).
FakeBoard& Board() {
  static FakeBoard board;
  return board;
}

TEST(UsbEntryTest, OpensTheBoardByItsVendorAndProductIds) {
  FakeBoard& board = Board();
  Work_GNSS_USB_Test(board);
  std::lock_guard<std::mutex> guard(board.lock);
  ASSERT_EQ(board.opened.size(), 1u);
  EXPECT_EQ(board.opened[0].first, 0x10C4);
  EXPECT_EQ(board.opened[0].second, 3);
  EXPECT_EQ(board.claims, 1);
}

}  // namespace
