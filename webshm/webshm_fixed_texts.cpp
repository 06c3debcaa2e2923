// Fixed texts the web application asks for: the caster's access point and
// the folders of the firmware file, the internal card and the USB disk. No
// segment is involved; the text is copied without its zero byte into the
// caller's cleared buffer.

#include "webshm.h"

#include <cstdio>
#include <cstring>

namespace {

template <std::size_t N>
void CopyText(void* dst, const char (&text)[N]) {
  std::memcpy(dst, text, N - 1);
}

constexpr char NtripAccessPoint[] = "pluto";
constexpr char FirmwareFilePath[] = "/brimlab/test/T820Pro";
constexpr char MMCFilePath[] = "/mnt/mmc/mmcblk0/";
constexpr char UsbFilePath[] = "/mnt/usb/";

}  // namespace

int WebReadCorsNtripAccessPoint(void* dst) {
  CopyText(dst, NtripAccessPoint);
  return 0;
}

int WebReadCorsFirmwareFilePath(void* dst) {
  CopyText(dst, FirmwareFilePath);
  std::printf("FirmwareFilePath:%s\r\n", FirmwareFilePath);
  return 0;
}

int WebReadCorsMMCFilePath(void* dst) {
  CopyText(dst, MMCFilePath);
  std::printf("MMCFilePath:%s\r\n", MMCFilePath);
  return 0;
}

int WebReadCorsUsbFilePath(void* dst) {
  CopyText(dst, UsbFilePath);
  std::printf("UsbFilePath:%s\r\n", UsbFilePath);
  return 0;
}
