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

template <class Field>
constexpr CodecRow ReadWrite(const char* name, unsigned flags = 0) {
  return {name, &Field::Read, &Field::Write, flags};
}

template <class Field>
constexpr CodecRow ReadOnly(const char* name, unsigned flags = 0) {
  return {name, &Field::Read, nullptr, flags};
}

template <class Field>
constexpr CodecRow WriteOnly(const char* name, unsigned flags = 0) {
  return {name, nullptr, &Field::Write, flags};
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
