#include "gpio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Vandra_Sysroot.h"

int KernelFlag = 1;

namespace {

const char* const kGpioFolder = "/sys/class/gpio";

std::string GpioPath(const std::string& relative) { return Vandra::SysPath(std::string(kGpioFolder) + "/" + relative); }

// Opens a sysfs file, printing `what` with the system error on failure.
int OpenReporting(const std::string& path, int flags, const char* what) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) std::perror(what);
  return fd;
}

// Writes the bytes to the file; the negative descriptor when it can't be
// opened. A short write is not checked: sysfs takes a value in one write.
int WriteFile(const std::string& path, const void* bytes, size_t length, const char* what) {
  const int fd = OpenReporting(path, O_WRONLY, what);
  if (fd < 0) return fd;
  const ssize_t written = ::write(fd, bytes, length);
  (void)written;
  ::close(fd);
  return 0;
}

int WriteNumber(const char* file, unsigned int gpio, const char* what) {
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%u", gpio);
  return WriteFile(GpioPath(file), text, static_cast<size_t>(length), what);
}

// The line's attribute file, announced on the console as the board's
// scripts expect.
std::string AttributePath(unsigned int gpio, int naming, const char* attribute) {
  const std::string path = GpioPath(GetIOName(gpio, naming) + "/" + attribute);
  std::printf("\r\nReset dir is %s\r\n", path.c_str());
  return path;
}

}  // namespace

int gpio_export(unsigned int gpio) { return WriteNumber("export", gpio, "gpio/export"); }

int gpio_unexport(unsigned int gpio) { return WriteNumber("unexport", gpio, "gpio/unexport"); }

std::string GetIOName(unsigned int gpio, int naming) {
  char name[16];
  if (naming != 0)
    std::snprintf(name, sizeof name, "pio%c%u", static_cast<char>('A' + gpio / 32), gpio % 32);
  else
    std::snprintf(name, sizeof name, "gpio%u", gpio);
  return name;
}

int gpio_set_dir(unsigned int gpio, unsigned int out_flag, int naming) {
  const std::string path = AttributePath(gpio, naming, "direction");
  // The terminating zero goes with the word: "out" is 4 bytes, "in" 3.
  if (out_flag != 0) return WriteFile(path, "out", 4, path.c_str());
  return WriteFile(path, "in", 3, path.c_str());
}

int gpio_set_value(unsigned int gpio, unsigned int value, int naming) {
  const std::string path = AttributePath(gpio, naming, "value");
  return WriteFile(path, value != 0 ? "1" : "0", 2, "gpio/set-value");
}

int gpio_get_value(unsigned int gpio, unsigned int* value, int naming) {
  const int fd = OpenReporting(GpioPath(GetIOName(gpio, naming) + "/value"), O_RDONLY, "gpio_get_value");
  if (fd < 0) return fd;
  char ch = 0;
  if (::read(fd, &ch, 1) == 1 && value != nullptr) {
    if (ch == '1') *value = 1;
    if (ch == '0') *value = 0;
  }
  ::close(fd);
  return 0;
}

int Tesrik_GPIO_Init(unsigned int gpio, int naming) {
  gpio_export(gpio);
  ::sleep(1);
  return gpio_set_dir(gpio, 1, naming);
}

int Tesrik_SetGPIO_Low(unsigned int gpio, int naming) { return gpio_set_value(gpio, 0, naming); }

int Tesrik_SetGPIO_High(unsigned int gpio, int naming) { return gpio_set_value(gpio, 1, naming); }
