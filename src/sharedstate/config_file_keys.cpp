#include "config_file_keys.h"

#include <cstring>
#include <string>

#include "config_file_value.h"
#include "ini.h"

namespace {

template <typename T>
T Load(const unsigned char* field) {
  T v;
  std::memcpy(&v, field, sizeof v);
  return v;
}

template <typename T>
void Store(unsigned char* field, T v) {
  std::memcpy(field, &v, sizeof v);
}

// Addresses travel as text through tmp; items the text does not supply keep
// their values.
template <typename T, std::size_t N>
void ReadAddress(const ConfigKey& k, unsigned char* field, const char* path, T* (*parse)(const char*, T*)) {
  T items[N];
  std::memcpy(items, field, sizeof items);
  ini_gets(k.section, k.key, "", tmp, sizeof tmp, path);
  parse(tmp, items);
  std::memcpy(field, items, sizeof items);
}

template <typename T, std::size_t N>
bool WriteAddress(const ConfigKey& k, const unsigned char* field, const char* path,
                  char* (*format)(const T*, char*, std::size_t)) {
  T items[N];
  std::memcpy(items, field, sizeof items);
  return my_ini_puts(k.section, k.key, format(items, tmp, sizeof tmp), path) != 0;
}

void ReadKey(const ConfigKey& k, unsigned char* field, const char* path) {
  switch (k.kind) {
    case ConfigKeyKind::Text:
      std::memset(field, 0, k.width);
      ini_gets(k.section, k.key, "", reinterpret_cast<char*>(field), static_cast<int>(k.width), path);
      break;
    case ConfigKeyKind::Int32:
      Store<int32_t>(field, ini_getl(k.section, k.key, static_cast<int32_t>(k.missing), path));
      break;
    case ConfigKeyKind::UInt8:
      *field = static_cast<uint8_t>(ini_getl(k.section, k.key, static_cast<int32_t>(k.missing), path));
      break;
    case ConfigKeyKind::Float:
      Store<float>(field, ini_getf(k.section, k.key, static_cast<float>(k.missing), path));
      break;
    case ConfigKeyKind::Double:
      Store<double>(field, ini_getd(k.section, k.key, k.missing, path));
      break;
    case ConfigKeyKind::FloatByte:
      *field = static_cast<uint8_t>(
          Config_Float_To_UInt32(ini_getf(k.section, k.key, static_cast<float>(k.missing), path)));
      break;
    case ConfigKeyKind::IPv4:
      ReadAddress<int32_t, 4>(k, field, path, str2intarr_ipv4);
      break;
    case ConfigKeyKind::MAC:
      ReadAddress<int32_t, 6>(k, field, path, str2intarr_mac);
      break;
    case ConfigKeyKind::IPv6:
      ReadAddress<uint16_t, 8>(k, field, path, str2intarr_ipv6);
      break;
  }
}

bool WriteKey(const ConfigKey& k, const unsigned char* field, const char* path) {
  switch (k.kind) {
    case ConfigKeyKind::Text: {
      // A field filled to its width by another writer has no NUL.
      const std::string text(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), k.width));
      return my_ini_puts(k.section, k.key, text.c_str(), path) != 0;
    }
    case ConfigKeyKind::Int32:
      return my_ini_putl(k.section, k.key, Load<int32_t>(field), path) != 0;
    case ConfigKeyKind::UInt8:
      return my_ini_putl(k.section, k.key, *field, path) != 0;
    case ConfigKeyKind::Float:
      return my_ini_putf(k.section, k.key, Load<float>(field), path) != 0;
    case ConfigKeyKind::Double:
      return my_ini_putd(k.section, k.key, Load<double>(field), path) != 0;
    case ConfigKeyKind::FloatByte:
      return my_ini_putf(k.section, k.key, static_cast<float>(*field), path) != 0;
    case ConfigKeyKind::IPv4:
      return WriteAddress<int32_t, 4>(k, field, path, intarr2str_ipv4);
    case ConfigKeyKind::MAC:
      return WriteAddress<int32_t, 6>(k, field, path, intarr2str_mac);
    case ConfigKeyKind::IPv6:
      return WriteAddress<uint16_t, 8>(k, field, path, intarr2str_ipv6);
  }
  return false;
}

}  // namespace

void config_ReadKeys(const ConfigKey* keys, std::size_t count, void* base, const char* path) {
  for (std::size_t i = 0; i < count; ++i) {
    if (keys[i].write_only) continue;
    ReadKey(keys[i], static_cast<unsigned char*>(base) + keys[i].offset, path);
  }
}

int config_WriteKeys(const ConfigKey* keys, std::size_t count, const void* base, const char* path) {
  int failed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!WriteKey(keys[i], static_cast<const unsigned char*>(base) + keys[i].offset, path)) ++failed;
  }
  return failed;
}
