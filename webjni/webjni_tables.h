#pragma once
// Registered tables: each area of webjni keeps its entries (codec rows,
// request actions) in an array of its own, and one list per kind, ending
// with a null pointer, names every such array once.

#include <cstddef>

namespace webjni {

template <typename Entry>
struct Table {
  const Entry* entries;
  std::size_t count;
};

template <typename Entry, std::size_t N>
constexpr Table<Entry> TableOf(const Entry (&entries)[N]) {
  return {entries, N};
}

// Calls visit(entry) for every entry of every table of a null-terminated
// list, in order.
template <typename Entry, typename Visit>
void ForEachEntry(const Table<Entry>* const* tables, Visit visit) {
  for (; *tables != nullptr; ++tables)
    for (std::size_t i = 0; i < (*tables)->count; ++i) visit((*tables)->entries[i]);
}

}  // namespace webjni
