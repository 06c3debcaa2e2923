/*
 * Moves settings between a block of memory and an INI file, one table row per key. config_ReadKeys
 * and config_WriteKeys walk the rows, choose the section and add the row's offset to the base;
 * ReadKey and WriteKey then switch on the row's kind. The two switches mirror each other, so a new
 * kind needs a case in both. Address kinds pass through the shared buffer tmp, which is why two
 * passes must not overlap. Reading reports no failure, while writing counts the keys that failed.
 */
#include "config_file_keys.h"

#include <cstring>
#include <string>

#include "config_file_value.h"
#include "ini.h"

namespace {

// Copied bytewise because the field may be unaligned for T; reading through a cast pointer would
// be undefined.
template <typename T>
T Load(const unsigned char* field) {
  T v;
  std::memcpy(&v, field, sizeof v);
  return v;
}

// Callers name T explicitly, since its size decides how many bytes of the record are overwritten;
// a wider deduced type would spill into the next field.
template <typename T>
void Store(unsigned char* field, T v) {
  std::memcpy(field, &v, sizeof v);
}

// Float arrays are copied through an aligned buffer, since a block of the
// record may sit at any offset. The longest array a settings file carries
// has 12 items.
constexpr int kMaxFloatItems = 32;

// A width of 48 bytes gives 12 items; above 128 bytes the count stays at 32, so the stack buffers
// of both passes cannot overflow.
int FloatItems(const ConfigKey& k) {
  const std::size_t n = k.width / sizeof(float);
  return static_cast<int>(n < kMaxFloatItems ? n : kMaxFloatItems);
}

// Addresses travel as text through tmp; items the text does not supply keep
// their values.
template <typename T, std::size_t N>
void ReadAddress(const ConfigKey& k, const char* section, unsigned char* field, const char* path,
                 T* (*parse)(const char*, T*)) {
  T items[N];
  std::memcpy(items, field, sizeof items);
  ini_gets(section, k.key, "", tmp, sizeof tmp, path);
  parse(tmp, items);
  std::memcpy(field, items, sizeof items);
}

// N, not the row's width, fixes the bytes moved: 16 for IPv4, 24 for MAC, 16 for IPv6. The field
// must be at least that large.
template <typename T, std::size_t N>
bool WriteAddress(const ConfigKey& k, const char* section, const unsigned char* field, const char* path,
                  char* (*format)(const T*, char*, std::size_t)) {
  T items[N];
  std::memcpy(items, field, sizeof items);
  return my_ini_puts(section, k.key, format(items, tmp, sizeof tmp), path) != 0;
}

void ReadKey(const ConfigKey& k, const char* section, unsigned char* field, const char* path) {
  switch (k.kind) {
    case ConfigKeyKind::Text:
      // Clears the whole field first, so a shorter new text leaves no tail of the old one behind
      // its NUL.
      std::memset(field, 0, k.width);
      ini_gets(section, k.key, k.missing_text != nullptr ? k.missing_text : "", reinterpret_cast<char*>(field),
               static_cast<int>(k.width), path);
      break;
    case ConfigKeyKind::Int32:
      Store<int32_t>(field, ini_getl(section, k.key, static_cast<int32_t>(k.missing), path));
      break;
    // Only the low 8 bits survive: 300 in the file loads as 44.
    case ConfigKeyKind::UInt8:
      *field = static_cast<uint8_t>(ini_getl(section, k.key, static_cast<int32_t>(k.missing), path));
      break;
    case ConfigKeyKind::Float:
      Store<float>(field, ini_getf(section, k.key, static_cast<float>(k.missing), path));
      break;
    case ConfigKeyKind::Double:
      Store<double>(field, ini_getd(section, k.key, k.missing, path));
      break;
    case ConfigKeyKind::FloatByte:
      *field = static_cast<uint8_t>(
          Config_Float_To_UInt32(ini_getf(section, k.key, static_cast<float>(k.missing), path)));
      break;
    case ConfigKeyKind::IPv4:
      ReadAddress<int32_t, 4>(k, section, field, path, str2intarr_ipv4);
      break;
    case ConfigKeyKind::MAC:
      ReadAddress<int32_t, 6>(k, section, field, path, str2intarr_mac);
      break;
    case ConfigKeyKind::IPv6:
      ReadAddress<uint16_t, 8>(k, section, field, path, str2intarr_ipv6);
      break;
    case ConfigKeyKind::FloatArray: {
      float items[kMaxFloatItems];
      const int n = FloatItems(k);
      // The buffer starts from the record's values, so an item the reader leaves alone is stored
      // back unchanged rather than uninitialised.
      std::memcpy(items, field, n * sizeof(float));
      my_ini_getfa(section, k.key, items, n, path);
      std::memcpy(field, items, n * sizeof(float));
      break;
    }
    case ConfigKeyKind::FloatInt:
      Store<float>(field, static_cast<float>(ini_getl(section, k.key, static_cast<int32_t>(k.missing), path)));
      break;
    // Passes through float in both directions, so about seven significant digits survive in the
    // double.
    case ConfigKeyKind::DoubleFloat:
      Store<double>(field, ini_getf(section, k.key, static_cast<float>(k.missing), path));
      break;
  }
}

bool WriteKey(const ConfigKey& k, const char* section, const unsigned char* field, const char* path) {
  switch (k.kind) {
    case ConfigKeyKind::Text: {
      // A field filled to its width by another writer has no NUL.
      const std::string text(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), k.width));
      return my_ini_puts(section, k.key, text.c_str(), path) != 0;
    }
    case ConfigKeyKind::Int32:
      return my_ini_putl(section, k.key, Load<int32_t>(field), path) != 0;
    case ConfigKeyKind::UInt8:
      return my_ini_putl(section, k.key, *field, path) != 0;
    case ConfigKeyKind::Float:
      return my_ini_putf(section, k.key, Load<float>(field), path) != 0;
    case ConfigKeyKind::Double:
      return my_ini_putd(section, k.key, Load<double>(field), path) != 0;
    case ConfigKeyKind::FloatByte:
      return my_ini_putf(section, k.key, static_cast<float>(*field), path) != 0;
    case ConfigKeyKind::IPv4:
      return WriteAddress<int32_t, 4>(k, section, field, path, intarr2str_ipv4);
    case ConfigKeyKind::MAC:
      return WriteAddress<int32_t, 6>(k, section, field, path, intarr2str_mac);
    case ConfigKeyKind::IPv6:
      return WriteAddress<uint16_t, 8>(k, section, field, path, intarr2str_ipv6);
    case ConfigKeyKind::FloatArray: {
      float items[kMaxFloatItems];
      const int n = FloatItems(k);
      std::memcpy(items, field, n * sizeof(float));
      return my_ini_putfa(section, k.key, items, n, path) != 0;
    }
    case ConfigKeyKind::FloatInt:
      return my_ini_putl(section, k.key, Config_Float_To_Int32(Load<float>(field)), path) != 0;
    case ConfigKeyKind::DoubleFloat:
      return my_ini_putf(section, k.key, static_cast<float>(Load<double>(field)), path) != 0;
  }
  // Reached only by a kind value without a case above; it then counts as a failed key.
  return false;
}

}  // namespace

// The offsets are relative to base, so base must point to the block type the rows were made for. A
// write-only row is skipped and its field keeps its present value.
void config_ReadKeys(const ConfigKey* keys, std::size_t count, void* base, const char* path, const char* section) {
  for (std::size_t i = 0; i < count; ++i) {
    if (keys[i].write_only) continue;
    ReadKey(keys[i], section != nullptr ? section : keys[i].section, static_cast<unsigned char*>(base) + keys[i].offset,
            path);
  }
}

int config_WriteKeys(const ConfigKey* keys, std::size_t count, const void* base, const char* path,
                     const char* section) {
  int failed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // A failed key does not stop the pass; the remaining rows are still written and the caller
    // gets the number of failures.
    if (!WriteKey(keys[i], section != nullptr ? section : keys[i].section,
                  static_cast<const unsigned char*>(base) + keys[i].offset, path))
      ++failed;
  }
  return failed;
}
