// SPDX-License-Identifier: MIT
// std::map in memory, every value (and in a scan every key) copied into the
// caller's strings: the floor of a per-call API that does no I/O at all.
#include <map>
#include <string>

#include "store.h"

namespace bench {

namespace {

// Keeps the entries in a sorted map on the heap and hands it out as an untyped pointer. Open
// creates it, every operation casts the pointer back, and Close deletes it, so no call may follow
// Close. StdMapStore gathers these functions into the table through which they are called.
struct Memory {
  std::map<std::string, std::string> entries;
  // The length is given because the literal contains zero bytes: without it the string would end
  // after the first byte.
  std::string reference = std::string("\x01\x00\x00", 3);
};

void* Open(const std::string&, int, int) {
  return new Memory;
}
void Close(void* store) {
  delete static_cast<Memory*>(store);
}

// A duplicate key returns false and leaves the stored value as it was, because emplace never
// overwrites.
bool Add(void* store, const std::string& key, const std::string& value) {
  return static_cast<Memory*>(store)->entries.emplace(key, value).second;
}

bool AddKey(void* store, const std::string& key) {
  auto& m = *static_cast<Memory*>(store);
  return m.entries.emplace(key, m.reference).second;
}

bool Get(void* store, const std::string& key, std::string& value) {
  auto& m = *static_cast<Memory*>(store);
  auto it = m.entries.find(key);
  if (it == m.entries.end()) return false;
  // Reached only for a present key; a miss leaves the caller's string untouched.
  value.assign(it->second);
  return true;
}

std::int64_t Scan(void* store) {
  auto& m = *static_cast<Memory*>(store);
  // Declared outside the loop so that their buffers are reused from entry to entry.
  std::string key;
  std::string value;
  std::int64_t visited = 0;
  for (const auto& [k, v] : m.entries) {
    key.assign(k);
    value.assign(v);
    ++visited;
  }
  return visited;
}

std::int64_t ScanBack(void* store) {
  auto& m = *static_cast<Memory*>(store);
  std::string key;
  std::string value;
  std::int64_t visited = 0;
  for (auto it = m.entries.rbegin(); it != m.entries.rend(); ++it) {
    key.assign(it->first);
    value.assign(it->second);
    ++visited;
  }
  return visited;
}

bool Remove(void* store, const std::string& key) {
  // erase returns the number of entries removed, 0 or 1 here, so removing an absent key gives
  // false.
  return static_cast<Memory*>(store)->entries.erase(key) == 1;
}

}  // namespace

const Store& StdMapStore() {
  static const Store store = {.name = "std::map",
                              .config =
                                  "per-call floor: std::map<std::string, std::string> in memory, "
                                  "no I/O, key and value copied out",
                              .bulk = false,
                              .lookups = true,
                              .writes = true,
                              .open = Open,
                              .close = Close,
                              .add = Add,
                              .addKey = AddKey,
                              .get = Get,
                              .scan = Scan,
                              .scanBack = ScanBack,
                              .remove = Remove,
                              .beginBulk = nullptr,
                              .endBulk = nullptr};
  return store;
}

}  // namespace bench
