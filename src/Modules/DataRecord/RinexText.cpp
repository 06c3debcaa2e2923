#include "RinexText.h"

#include <cmath>
#include <cstdio>

namespace Vandra_Module {
namespace RinexText {

std::string Field(const std::string& text, std::size_t width) {
  std::string out = text.substr(0, width);
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  out.resize(width, ' ');
  return out;
}

void AppendFixed3(std::string& out, double v, int width) {
  // Fast path: the thousandths of |v| as an integer. Below 1e9 the product
  // is off by less than 1e-4 of a unit, so it rounds as the exact decimal
  // value does unless it lies next to a half; those, the large, and the
  // non-finite values go to printf, which is exact.
  const double a = std::fabs(v);
  if (a < 1e9) {
    const double scaled = a * 1000.0;
    const double whole = std::floor(scaled);
    const double rest = scaled - whole;
    if (std::fabs(rest - 0.5) > 1e-3) {
      unsigned long long n = static_cast<unsigned long long>(whole) + (rest > 0.5 ? 1 : 0);
      char digits[32];
      char* end = digits + sizeof digits;
      char* p = end;
      const unsigned thousandths = static_cast<unsigned>(n % 1000);
      n /= 1000;
      *--p = static_cast<char>('0' + thousandths % 10);
      *--p = static_cast<char>('0' + thousandths / 10 % 10);
      *--p = static_cast<char>('0' + thousandths / 100);
      *--p = '.';
      do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
      } while (n != 0);
      if (std::signbit(v)) *--p = '-';  // printf writes -0.000 too
      const int length = static_cast<int>(end - p);
      if (length < width) out.append(static_cast<std::size_t>(width - length), ' ');
      out.append(p, static_cast<std::size_t>(length));
      return;
    }
  }
  char text[400];  // the widest double in %f has 309 integer digits
  const int n = std::snprintf(text, sizeof text, "%*.3f", width, v);
  if (n > 0) out.append(text, static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n) : sizeof text - 1);
}

void AppendObservation(std::string& out, double v, int lli) {
  const std::size_t start = out.size();
  if (std::isfinite(v)) {
    AppendFixed3(out, v, 14);
    if (out.size() - start == 14) {
      out += lli >= 1 && lli <= 7 ? static_cast<char>('0' + lli) : ' ';
      out += ' ';
      return;
    }
    out.resize(start);
  }
  out.append(16, ' ');
}

void AppendSatellite(std::string& out, char letter, int number) {
  out += letter;
  if (number >= 0 && number < 100) {
    out += static_cast<char>('0' + number / 10);
    out += static_cast<char>('0' + number % 10);
  } else {
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%02d", number);
    if (n > 0) out.append(text, static_cast<std::size_t>(n));
  }
}

}  // namespace RinexText
}  // namespace Vandra_Module
