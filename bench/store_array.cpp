// SPDX-License-Identifier: MIT
// The floor of a per-call read: every key and value in one sorted array in
// memory (neighbours side by side, as in a B-tree leaf), looked up by
// halving, every key and value read copied into the caller's strings; and
// the same with each call (each scan step) inside the locks a KEYBOX call
// takes. Reads only: the array is filled in set-up and made ready once.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "call_locks.h"
#include "store.h"

namespace bench {

namespace {

struct SortedArray {
  std::map<std::string, std::string> filling;
  std::vector<std::pair<std::string, std::string>> entries;
};

SortedArray& Of(void* store) {
  return *static_cast<SortedArray*>(store);
}

void* Open(const std::string&, int, int) {
  return new SortedArray;
}
void Close(void* store) {
  delete &Of(store);
}

bool Add(void* store, const std::string& key, const std::string& value) {
  return Of(store).filling.emplace(key, value).second;
}

void Ready(void* store) {
  SortedArray& a = Of(store);
  a.entries.assign(a.filling.begin(), a.filling.end());
  a.filling.clear();
}

template <typename Call>
bool Get(void* store, const std::string& key, std::string& value) {
  [[maybe_unused]] const Call call;
  const auto& entries = Of(store).entries;
  const auto it =
      std::lower_bound(entries.begin(), entries.end(), key,
                       [](const auto& entry, const std::string& k) { return entry.first < k; });
  if (it == entries.end() || it->first != key) return false;
  value.assign(it->second);
  return true;
}

template <typename Call, bool kBackwards>
std::int64_t Scan(void* store) {
  const auto& entries = Of(store).entries;
  std::string key;
  std::string value;
  std::int64_t visited = 0;
  const auto visit = [&](const auto& entry) {
    [[maybe_unused]] const Call call;  // one call a step
    key.assign(entry.first);
    value.assign(entry.second);
    ++visited;
  };
  if constexpr (kBackwards) {
    std::for_each(entries.rbegin(), entries.rend(), visit);
  } else {
    std::for_each(entries.begin(), entries.end(), visit);
  }
  return visited;
}

template <typename Call>
Store ArrayStore(const char* name, const char* config) {
  return Store{.name = name,
               .config = config,
               .bulk = false,
               .lookups = true,
               .writes = false,
               .open = Open,
               .close = Close,
               .add = Add,
               .addKey = nullptr,
               .get = Get<Call>,
               .scan = Scan<Call, false>,
               .scanBack = Scan<Call, true>,
               .remove = nullptr,
               .beginBulk = nullptr,
               .endBulk = nullptr,
               .ready = Ready};
}

}  // namespace

const Store& SortedArrayStore() {
  static const Store store = ArrayStore<NoLocks>(
      "sorted array",
      "read floor: one sorted array of keys and values in memory, lookups by halving, key and "
      "value copied out; reads only");
  return store;
}

const Store& LockedSortedArrayStore() {
  static const Store store = ArrayStore<LockedCall>(
      "sorted array + locks",
      "the sorted array, each call (each scan step) inside the uncontended locks a KEYBOX call "
      "takes: the library's lock and the lock words of a key file and a data file");
  return store;
}

}  // namespace bench
