#pragma once
// Unit literals in which the framework writes its constants (buffer limits in
// bytes, timer periods in seconds) and the human-readable size text of log
// lines and listings. No state; usable on any thread.
//
// Sizes are unsigned 64-bit byte counts: _kB, _MB, ... in powers of 1000 and
// _KB (sic, like _KiB), _KiB, _MiB, ... in powers of 1024. Durations are
// seconds: unsigned 64-bit whole seconds, except _ms, which gives a double.
// Integer forms multiply modulo 2^64; floating forms multiply in double
// precision one factor at a time and truncate toward zero.

#include <cstdint>
#include <string>

namespace Vandra {

namespace Units_of_Information_Literals {

namespace detail {
constexpr std::uint64_t Scale(long double v, double f1, int times) {
  double d = static_cast<double>(v);
  for (int i = 0; i < times; ++i) d *= f1;
  return static_cast<std::uint64_t>(d);
}
}  // namespace detail

constexpr std::uint64_t operator"" _Byte(unsigned long long v) { return v; }
constexpr std::uint64_t operator"" _Bytes(unsigned long long v) { return v; }

constexpr std::uint64_t operator"" _kB(unsigned long long v) { return v * 1000ULL; }
constexpr std::uint64_t operator"" _MB(unsigned long long v) { return v * 1000ULL * 1000ULL; }
constexpr std::uint64_t operator"" _GB(unsigned long long v) { return v * 1000ULL * 1000ULL * 1000ULL; }
constexpr std::uint64_t operator"" _TB(unsigned long long v) { return v * 1000ULL * 1000ULL * 1000ULL * 1000ULL; }
constexpr std::uint64_t operator"" _PB(unsigned long long v) {
  return v * 1000ULL * 1000ULL * 1000ULL * 1000ULL * 1000ULL;
}
constexpr std::uint64_t operator"" _kB(long double v) { return detail::Scale(v, 1000.0, 1); }
constexpr std::uint64_t operator"" _MB(long double v) { return detail::Scale(v, 1000.0, 2); }
constexpr std::uint64_t operator"" _GB(long double v) { return detail::Scale(v, 1000.0, 3); }
constexpr std::uint64_t operator"" _TB(long double v) { return detail::Scale(v, 1000.0, 4); }
constexpr std::uint64_t operator"" _PB(long double v) { return detail::Scale(v, 1000.0, 5); }

constexpr std::uint64_t operator"" _KB(unsigned long long v) { return v * 1024ULL; }
constexpr std::uint64_t operator"" _KiB(unsigned long long v) { return v * 1024ULL; }
constexpr std::uint64_t operator"" _MiB(unsigned long long v) { return v * 1024ULL * 1024ULL; }
constexpr std::uint64_t operator"" _GiB(unsigned long long v) { return v * 1024ULL * 1024ULL * 1024ULL; }
constexpr std::uint64_t operator"" _TiB(unsigned long long v) { return v * 1024ULL * 1024ULL * 1024ULL * 1024ULL; }
constexpr std::uint64_t operator"" _PiB(unsigned long long v) {
  return v * 1024ULL * 1024ULL * 1024ULL * 1024ULL * 1024ULL;
}
constexpr std::uint64_t operator"" _KB(long double v) { return detail::Scale(v, 1024.0, 1); }
constexpr std::uint64_t operator"" _KiB(long double v) { return detail::Scale(v, 1024.0, 1); }
constexpr std::uint64_t operator"" _MiB(long double v) { return detail::Scale(v, 1024.0, 2); }
constexpr std::uint64_t operator"" _GiB(long double v) { return detail::Scale(v, 1024.0, 3); }
constexpr std::uint64_t operator"" _TiB(long double v) { return detail::Scale(v, 1024.0, 4); }
constexpr std::uint64_t operator"" _PiB(long double v) { return detail::Scale(v, 1024.0, 5); }

}  // namespace Units_of_Information_Literals

namespace Units_of_Time_Literals {

// Below one second only _ms has a fraction.
constexpr double operator"" _ms(unsigned long long v) { return static_cast<double>(v) / 1000.0; }
constexpr double operator"" _ms(long double v) { return static_cast<double>(v) / 1000.0; }

constexpr std::uint64_t operator"" _sec(unsigned long long v) { return v; }
constexpr std::uint64_t operator"" _s(unsigned long long v) { return v; }
constexpr std::uint64_t operator"" _min(unsigned long long v) { return v * 60ULL; }
constexpr std::uint64_t operator"" _hour(unsigned long long v) { return v * 60ULL * 60ULL; }
constexpr std::uint64_t operator"" _day(unsigned long long v) { return v * 60ULL * 60ULL * 24ULL; }
constexpr std::uint64_t operator"" _week(unsigned long long v) { return v * 60ULL * 60ULL * 24ULL * 7ULL; }

constexpr std::uint64_t operator"" _sec(long double v) { return static_cast<std::uint64_t>(static_cast<double>(v)); }
constexpr std::uint64_t operator"" _s(long double v) { return static_cast<std::uint64_t>(static_cast<double>(v)); }
constexpr std::uint64_t operator"" _min(long double v) {
  return static_cast<std::uint64_t>(static_cast<double>(v) * 60.0);
}
constexpr std::uint64_t operator"" _hour(long double v) {
  return static_cast<std::uint64_t>(static_cast<double>(v) * 60.0 * 60.0);
}
constexpr std::uint64_t operator"" _day(long double v) {
  return static_cast<std::uint64_t>(static_cast<double>(v) * 60.0 * 60.0 * 24.0);
}
constexpr std::uint64_t operator"" _week(long double v) {
  return static_cast<std::uint64_t>(static_cast<double>(v) * 60.0 * 60.0 * 24.0 * 7.0);
}

}  // namespace Units_of_Time_Literals

namespace Utilities_Units {

// "0 Byte", "1023 Bytes", "1.50 KB", "0.95 MB", "1024.00 GB": the switch points
// are powers of 1000, the divisors powers of 1024.
std::string HumanSize(std::uint64_t bytes);

}  // namespace Utilities_Units

}  // namespace Vandra
