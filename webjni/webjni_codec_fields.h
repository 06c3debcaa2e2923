#pragma once
// Field kinds that many codec rows share, and the makers of rows from them.
// A row table reads, for example:
//
//   const CodecRow Rows[] = {
//       ReadWrite<Number<Family::TcpChannel, offsetof(EthUsr, Available), uint8_t>>("EthEnable"),
//       ReadOnly<Text<Family::Config, offsetof(CorsConfigPara, SWVersion), 16>>("SWVersion"),
//   };
//
// Renderings and conversions are those of every form field: integers in
// decimal (the type decides signed or unsigned), floats with 6 significant
// digits, texts up to their zero byte with '#' shown as a blank; stores take
// atoi or atof of the value, keep an integer's low bits and cut a text to its
// width less one.

#include "webjni_codec.h"
#include "webjni_text.h"

#include <cstring>
#include <string>
#include <type_traits>

namespace webjni {

// A field kind that refuses some values has a static Accepts(value).
template <class Field, class = void>
struct AcceptsOf {
  static constexpr RowAccepts value = nullptr;
};
template <class Field>
struct AcceptsOf<Field, std::void_t<decltype(&Field::Accepts)>> {
  static constexpr RowAccepts value = &Field::Accepts;
};

template <class Field>
constexpr CodecRow ReadWrite(const char* name, unsigned flags = 0) {
  return {name, &Field::Read, &Field::Write, flags, AcceptsOf<Field>::value};
}

template <class Field>
constexpr CodecRow ReadOnly(const char* name, unsigned flags = 0) {
  return {name, &Field::Read, nullptr, flags, nullptr};
}

template <class Field>
constexpr CodecRow WriteOnly(const char* name, unsigned flags = 0) {
  return {name, nullptr, &Field::Write, flags, AcceptsOf<Field>::value};
}

// An integer field of type T.
template <Family F, std::size_t Offset, typename T>
struct Number {
  static_assert(std::is_integral<T>::value, "an integer field");
  static_assert(!InSideCopy(F, Offset, sizeof(T)), "this area is reached through a side copy");
  static void Read(CodecCall& call, std::string& out) {
    if (const Spot spot = Locate(call, F, Offset, sizeof(T))) {
      T value;
      std::memcpy(&value, spot.at, sizeof value);
      out += std::to_string(value);
    }
  }
  static void Write(CodecCall& call, const std::string& value) {
    if (const Spot spot = Locate(call, F, Offset, sizeof(T))) {
      const T stored = static_cast<T>(Atoi(value));
      Put(call, spot, &stored, sizeof stored);
    }
  }
};

enum class Parse : uint8_t { Atof, Atoi };

// A float or double field; Parse::Atoi stores whole numbers only.
template <Family F, std::size_t Offset, typename T = float, Parse P = Parse::Atof>
struct Float {
  static_assert(std::is_floating_point<T>::value, "a floating-point field");
  static_assert(!InSideCopy(F, Offset, sizeof(T)), "this area is reached through a side copy");
  static void Read(CodecCall& call, std::string& out) {
    if (const Spot spot = Locate(call, F, Offset, sizeof(T))) {
      T value;
      std::memcpy(&value, spot.at, sizeof value);
      AppendFloat(out, value);
    }
  }
  static void Write(CodecCall& call, const std::string& value) {
    if (const Spot spot = Locate(call, F, Offset, sizeof(T))) {
      const double parsed = P == Parse::Atof ? Atof(value) : static_cast<double>(Atoi(value));
      const T stored = std::is_same<T, float>::value ? static_cast<T>(ToFloat(parsed)) : static_cast<T>(parsed);
      Put(call, spot, &stored, sizeof stored);
    }
  }
};

// A text field of Width bytes (terminator included).
template <Family F, std::size_t Offset, std::size_t Width>
struct Text {
  static_assert(!InSideCopy(F, Offset, Width), "this area is reached through a side copy");
  static void Read(CodecCall& call, std::string& out) {
    if (const Spot spot = Locate(call, F, Offset, Width)) AppendText(out, reinterpret_cast<const char*>(spot.at), Width);
  }
  static void Write(CodecCall& call, const std::string& value) {
    if (const Spot spot = Locate(call, F, Offset, Width)) {
      char stored[Width];
      StoreText(stored, Width, value);
      Put(call, spot, stored, Width);
    }
  }
};

// An interval list: Count slots of a float array of Elements, slot k read
// from and stored into element k while k < Limit.
template <Family F, std::size_t Offset, int Count, int Limit, std::size_t Elements>
struct Intervals {
  static_assert(!InSideCopy(F, Offset, Elements * sizeof(float)), "this area is reached through a side copy");
  static constexpr int Bound = Limit < static_cast<int>(Elements) ? Limit : static_cast<int>(Elements);
  // The slots a store can reach, all of which travel back to the station.
  static constexpr int Span = (Count < 1 ? 1 : Count) < Bound ? (Count < 1 ? 1 : Count) : Bound;
  static void Read(CodecCall& call, std::string& out) {
    if (const Spot spot = Locate(call, F, Offset, Elements * sizeof(float))) {
      float values[Elements];
      std::memcpy(values, spot.at, sizeof values);
      out += jnishm::GetInterval(values, Count, Bound);
    }
  }
  static void Write(CodecCall& call, const std::string& value) {
    if (const Spot spot = Locate(call, F, Offset, Elements * sizeof(float))) {
      float values[Elements];
      std::memcpy(values, spot.at, sizeof values);
      jnishm::SetInterval(values, value, Count, Bound);
      if (Span > 0) Put(call, spot, values, static_cast<std::size_t>(Span) * sizeof(float));
    }
  }
};

// An interval list whose slot count is ItemCount, as the group field before
// it in the same list left it: slot k is element k while k < Limit.
template <Family F, std::size_t Offset, int Limit, std::size_t Elements>
struct CountedIntervals {
  static_assert(!InSideCopy(F, Offset, Elements * sizeof(float)), "this area is reached through a side copy");
  static constexpr int Bound = Limit < static_cast<int>(Elements) ? Limit : static_cast<int>(Elements);
  static void Read(CodecCall& call, std::string& out) {
    if (const Spot spot = Locate(call, F, Offset, Elements * sizeof(float))) {
      float values[Elements];
      std::memcpy(values, spot.at, sizeof values);
      out += jnishm::GetInterval(values, call.sv.ItemCount, Bound);
    }
  }
  static void Write(CodecCall& call, const std::string& value) {
    if (const Spot spot = Locate(call, F, Offset, Elements * sizeof(float))) {
      float values[Elements];
      std::memcpy(values, spot.at, sizeof values);
      const int count = call.sv.ItemCount < 1 ? 1 : call.sv.ItemCount;
      jnishm::SetInterval(values, value, count, Bound);
      Put(call, spot, values, static_cast<std::size_t>(count < Bound ? count : Bound) * sizeof(float));
    }
  }
};

// A bit mask shown as the values of its set bits joined by '|' ("0" for
// none) and stored as the sum of such values; both leave the number of
// items in ItemCount for the interval field after it.
template <Family F, std::size_t Offset>
struct Group {
  static_assert(!InSideCopy(F, Offset, 4), "this area is reached through a side copy");
  static void Read(CodecCall& call, std::string& out) {
    if (const Spot spot = Locate(call, F, Offset, 4)) {
      int32_t mask;
      std::memcpy(&mask, spot.at, sizeof mask);
      out += call.sv.part(mask);
    }
  }
  static void Write(CodecCall& call, const std::string& value) {
    if (const Spot spot = Locate(call, F, Offset, 4)) {
      const int32_t mask = call.sv.partsum(value);
      Put(call, spot, &mask, sizeof mask);
    }
  }
};

// An IPv4 address, four int32 of one octet each, as dotted text; a store
// takes the first four dotted items into the first elements.
template <Family F, std::size_t Offset>
struct Dotted {
  static_assert(!InSideCopy(F, Offset, 16), "this area is reached through a side copy");
  static void Read(CodecCall& call, std::string& out) {
    if (const Spot spot = Locate(call, F, Offset, 16)) {
      int32_t values[4];
      std::memcpy(values, spot.at, sizeof values);
      out += jnishm::ip2str(values);
    }
  }
  static void Write(CodecCall& call, const std::string& value) {
    if (const Spot spot = Locate(call, F, Offset, 16)) {
      int32_t values[4];
      std::memcpy(values, spot.at, sizeof values);
      jnishm::str2ip(value, values, 4);
      Put(call, spot, values, sizeof values);
    }
  }
};

// An IPv6 address, eight 16-bit groups, shown in full ("fe80:0:0:0:0:0:0:1").
// A store takes the whole address, shortened forms expanded; a text that is
// no address stores nothing, so no group is left over from the old one.
template <Family F, std::size_t Offset>
struct Ipv6 {
  static_assert(!InSideCopy(F, Offset, 16), "this area is reached through a side copy");
  static void Read(CodecCall& call, std::string& out) {
    if (const Spot spot = Locate(call, F, Offset, 16)) {
      uint16_t groups[8];
      std::memcpy(groups, spot.at, sizeof groups);
      out += jnishm::ip2str(groups, 8, ":");
    }
  }
  static void Write(CodecCall& call, const std::string& value) {
    uint16_t groups[8];
    if (!ParseIpv6(value, groups)) return;
    if (const Spot spot = Locate(call, F, Offset, 16)) Put(call, spot, groups, sizeof groups);
  }
};

// A MAC address, six int32 of one byte each, as hexadecimal groups joined by
// ':' - two digits each (MacText::Padded) or without leading zeros
// (MacText::Plain); a store takes the first six groups.
enum class MacText : uint8_t { Padded, Plain };

template <Family F, std::size_t Offset, MacText Style>
struct Mac {
  static_assert(!InSideCopy(F, Offset, 24), "this area is reached through a side copy");
  static void Read(CodecCall& call, std::string& out) {
    if (const Spot spot = Locate(call, F, Offset, 24)) {
      int32_t values[6];
      std::memcpy(values, spot.at, sizeof values);
      out += Style == MacText::Padded ? jnishm::Mac2str(values, 6, ":") : jnishm::ip2str(values, 6, ":");
    }
  }
  static void Write(CodecCall& call, const std::string& value) {
    if (const Spot spot = Locate(call, F, Offset, 24)) {
      int32_t values[6];
      std::memcpy(values, spot.at, sizeof values);
      jnishm::str2ip_hex(value, values, 6, ":");
      Put(call, spot, values, sizeof values);
    }
  }
};

// The RTCM MSM intervals of a data channel: the MSM type byte at TypeOffset
// (4..7) chooses one of four 6-float arrays from FirstOffset on, 5 slots
// each; any other type reads five zeros and stores nothing.
template <Family F, std::size_t TypeOffset, std::size_t FirstOffset>
struct MsmIntervals {
  static constexpr std::size_t ArrayBytes = 6 * sizeof(float);
  static Spot Array(CodecCall& call) {
    const Spot type = Locate(call, F, TypeOffset, 1);
    if (!type || *type.at < 4 || *type.at > 7) return Spot{nullptr, Seg::Config, 0};
    return Locate(call, F, FirstOffset + (*type.at - 4u) * ArrayBytes, ArrayBytes);
  }
  static void Read(CodecCall& call, std::string& out) {
    if (!Locate(call, F, TypeOffset, 1)) return;
    if (const Spot spot = Array(call)) {
      float values[6];
      std::memcpy(values, spot.at, sizeof values);
      out += jnishm::GetInterval(values, 5, 5);
    } else {
      out += "0|0|0|0|0";
    }
  }
  static void Write(CodecCall& call, const std::string& value) {
    if (const Spot spot = Array(call)) {
      float values[6];
      std::memcpy(values, spot.at, sizeof values);
      jnishm::SetInterval(values, value, 5, 5);
      Put(call, spot, values, 5 * sizeof(float));
    }
  }
};

// One piece of a coordinate stored as degrees × 100 plus minutes (ddmm.mmmm
// as one f64): whole degrees, whole minutes, or the fraction of a minute as
// seconds with 6 decimals. A store builds the value in place - the degrees
// replace it (100 × the value), the minutes and seconds add to it - so a
// form names the degrees first.
enum class DegreeUnit : uint8_t { Degrees, Minutes, Seconds };

template <Family F, std::size_t Offset, DegreeUnit U>
struct DegreePart {
  static_assert(!InSideCopy(F, Offset, sizeof(double)), "this area is reached through a side copy");
  static void Read(CodecCall& call, std::string& out) {
    if (const Spot spot = Locate(call, F, Offset, sizeof(double))) {
      double value;
      std::memcpy(&value, spot.at, sizeof value);
      const DegreeParts parts = SplitDegrees(value);
      switch (U) {
        case DegreeUnit::Degrees: AppendFixed(out, parts.degrees, 0); break;
        case DegreeUnit::Minutes: AppendFixed(out, parts.minutes, 0); break;
        case DegreeUnit::Seconds: AppendFixed(out, parts.seconds, 6); break;
      }
    }
  }
  static void Write(CodecCall& call, const std::string& text) {
    if (const Spot spot = Locate(call, F, Offset, sizeof(double))) {
      double value;
      std::memcpy(&value, spot.at, sizeof value);
      switch (U) {
        case DegreeUnit::Degrees: value = 100.0 * Atoi(text); break;
        case DegreeUnit::Minutes: value += Atoi(text); break;
        case DegreeUnit::Seconds: value += Atof(text) / 60; break;
      }
      Put(call, spot, &value, sizeof value);
    }
  }
};

// An index field (Ethi, Reci, ...): renders the instance plus 1; a store
// chooses the record of every later name of the same call.
struct Index {
  static void Read(CodecCall& call, std::string& out) { out += std::to_string(static_cast<long long>(call.instance) + 1); }
  static void Write(CodecCall& call, const std::string& value) {
    const long long instance = static_cast<long long>(Atoi(value)) - 1;
    call.instance = instance < -1 ? -1 : static_cast<int>(instance);
  }
};

// A fixed text; a store drops the value.
template <const char* Reply>
struct Constant {
  static void Read(CodecCall&, std::string& out) { out += Reply; }
  static void Write(CodecCall&, const std::string&) {}
};

}  // namespace webjni
