#pragma once
// Row builders for the key tables of ConfigUsr.ini. A table describes one
// block type; its rows name no section, since numbered sections (and the
// two casters) share one table: the pass gives the section name.

#include <cstddef>
#include <string>
#include <utility>

#include "config_file_keys.h"

// A float array key that stores only the first Count items of its field.
template <std::size_t Capacity, std::size_t Count>
constexpr std::size_t ConfigUsr_FloatItems() {
  static_assert(Count > 0 && Count <= Capacity, "more items than the field holds");
  return Count * sizeof(float);
}

#define USR_FIELD(type, field) offsetof(type, field), sizeof(std::declval<type&>().field)
#define USR_KEY(type, key, kind, field, missing) \
  { nullptr, "......" key, ConfigKeyKind::kind, USR_FIELD(type, field), missing, false }
#define USR_TEXT(type, key, field, missing_text) \
  { nullptr, "......" key, ConfigKeyKind::Text, USR_FIELD(type, field), 0, false, missing_text }
#define USR_FLOATS(type, key, field, count)                                                             \
  {                                                                                                     \
    nullptr, "......" key, ConfigKeyKind::FloatArray, offsetof(type, field),                            \
        ConfigUsr_FloatItems<sizeof(std::declval<type&>().field) / sizeof(float), count>(), 0, false \
  }

// Path of ConfigUsr.ini under the system root.
std::string ConfigUsr_Path();

// "name-n" for a numbered section.
std::string ConfigUsr_Section(const char* name, int n);

// Result of a writer: 0, or -1 after a console line naming the pass and the
// file when keys could not be written.
int ConfigUsr_Written(const char* pass, int failed);

// One block in its section.
template <std::size_t K, typename Block>
void ConfigUsr_Read(const ConfigKey (&keys)[K], Block& block, const char* section) {
  config_ReadKeys(keys, K, &block, ConfigUsr_Path().c_str(), section);
}
template <std::size_t K, typename Block>
int ConfigUsr_Write(const char* pass, const ConfigKey (&keys)[K], const Block& block, const char* section) {
  return ConfigUsr_Written(pass, config_WriteKeys(keys, K, &block, ConfigUsr_Path().c_str(), section));
}

// An array of blocks, block n - 1 in the section "name-n"; after each read
// loaded(block, n) applies what the load sets whatever the file says.
template <std::size_t K, typename Block, std::size_t N, typename Loaded>
void ConfigUsr_ReadNumbered(const ConfigKey (&keys)[K], Block (&blocks)[N], const char* name, Loaded loaded) {
  const std::string path = ConfigUsr_Path();
  for (std::size_t i = 0; i < N; ++i) {
    const int n = static_cast<int>(i) + 1;
    config_ReadKeys(keys, K, &blocks[i], path.c_str(), ConfigUsr_Section(name, n).c_str());
    loaded(blocks[i], n);
  }
}
template <std::size_t K, typename Block, std::size_t N>
int ConfigUsr_WriteNumbered(const char* pass, const ConfigKey (&keys)[K], const Block (&blocks)[N],
                            const char* name) {
  const std::string path = ConfigUsr_Path();
  int failed = 0;
  for (std::size_t i = 0; i < N; ++i) {
    failed += config_WriteKeys(keys, K, &blocks[i], path.c_str(),
                               ConfigUsr_Section(name, static_cast<int>(i) + 1).c_str());
  }
  return ConfigUsr_Written(pass, failed);
}

// For blocks that the load takes as the file gives them.
struct ConfigUsr_AsRead {
  template <typename Block>
  void operator()(Block&, int) const {}
};
