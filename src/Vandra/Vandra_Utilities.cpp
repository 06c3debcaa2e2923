#include "Vandra_Utilities.h"

#include <sys/sysinfo.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdio>

#include "Vandra_TimePoint.h"
#include "Vandra_Units.h"
#include "Vandra_Utilities_String.h"

namespace Vandra {

namespace Utilities {

int toInt(const std::string& text) {
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

std::int64_t GetSystemUptime() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  return static_cast<std::int64_t>(info.uptime);
}

namespace {
// printf's conversions are what the stream's are defined by (%.16g for a
// general number, %.*f fixed): the same text, without a stream per number.
// `print(out, size)` is snprintf with its format.
template <typename Print>
std::string Printed(Print print) {
  char text[64];
  const int n = print(text, sizeof text);
  if (n <= 0) return std::string();
  if (static_cast<std::size_t>(n) < sizeof text) return std::string(text, static_cast<std::size_t>(n));
  std::string wide(static_cast<std::size_t>(n), '\0');
  print(&wide[0], wide.size() + 1);
  return wide;
}
}  // namespace

std::string toString(int value) {
  return Printed([value](char* out, std::size_t size) { return std::snprintf(out, size, "%d", value); });
}
std::string toString(long long value) {
  return Printed([value](char* out, std::size_t size) { return std::snprintf(out, size, "%lld", value); });
}
namespace {
// The float's shortest text: the fewest significant digits that read back
// as it (nine always do), in printf's general form.
std::string ShortestText(float value) {
  for (int digits = 1; digits < 9; ++digits) {
    std::string text = Printed([=](char* out, std::size_t size) {
      return std::snprintf(out, size, "%.*g", digits, static_cast<double>(value));
    });
    if (std::strtof(text.c_str(), nullptr) == value) return text;
  }
  return Printed([=](char* out, std::size_t size) { return std::snprintf(out, size, "%.9g", static_cast<double>(value)); });
}
}  // namespace

std::string toString(float value) {
  if (!std::isfinite(value)) return toString(static_cast<double>(value));
  std::string text = ShortestText(value);
  // With few digits kept, the general form writes a whole number with an
  // exponent (3e+01); written out, as any other number below 1e16 is.
  const double shown = std::strtod(text.c_str(), nullptr);
  if (text.find('e') != std::string::npos && std::fabs(shown) >= 1 && std::fabs(shown) < 1e16)
    text = Printed([=](char* out, std::size_t size) { return std::snprintf(out, size, "%.0f", shown); });
  return text;
}

double FromSingle(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  return std::strtod(ShortestText(value).c_str(), nullptr);
}

std::string DisplayText(double value, int decimals) {
  std::string text = toString(value, decimals);
  if (text.find('.') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  if (text == "-0") text = "0";
  return text;
}
std::string toString(double value) {
  return Printed([value](char* out, std::size_t size) { return std::snprintf(out, size, "%.16g", value); });
}

std::string toString(double value, int decimals) {
  return Printed([=](char* out, std::size_t size) { return std::snprintf(out, size, "%.*f", decimals, value); });
}

}  // namespace Utilities

namespace Utilities_Units {

std::string HumanSize(std::uint64_t bytes) {
  using namespace Units_of_Information_Literals;
  const double n = static_cast<double>(bytes);
  if (bytes <= 1) return Utilities_String::format("%llu Byte", static_cast<unsigned long long>(bytes));
  if (bytes < 1024) return Utilities_String::format("%llu Bytes", static_cast<unsigned long long>(bytes));
  if (bytes < 1_MB) return Utilities_String::format("%.2f KB", n / 1024);
  if (bytes < 1_GB) return Utilities_String::format("%.2f MB", n / 1024 / 1024);
  return Utilities_String::format("%.2f GB", n / 1024 / 1024 / 1024);
}

}  // namespace Utilities_Units

void Random::Init() {
  const std::int64_t ms = TimePoint::Now().Timestamp_MS();
  std::srand(static_cast<unsigned int>(static_cast<std::uint64_t>(ms) & 0xFFFFFFFFu));
}

int Random::Get(int min, int max, int step) {
  if (step < 1 || max < min) return min;
  // Wide arithmetic so that extreme ranges cannot overflow.
  const long long span = (static_cast<long long>(max) - min + step) / step;
  return static_cast<int>(min + static_cast<long long>(step) * (random() % span));
}

}  // namespace Vandra
