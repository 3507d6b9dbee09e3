// std::map in memory: the upper bound of a store that does no I/O at all.
#include <map>
#include <string>

#include "store.h"

namespace bench {

namespace {

struct Memory {
  std::map<std::string, std::string> entries;
  std::string reference = std::string("\x01\x00\x00", 3);
};

void* Open(const std::string&, int, int) {
  return new Memory;
}
void Close(void* store) {
  delete static_cast<Memory*>(store);
}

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
  value.assign(it->second);
  return true;
}

std::int64_t Scan(void* store) {
  auto& m = *static_cast<Memory*>(store);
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

bool Remove(void* store, const std::string& key) {
  return static_cast<Memory*>(store)->entries.erase(key) == 1;
}

}  // namespace

const Store& StdMapStore() {
  static const Store store = {"std::map", "std::map<std::string, std::string> in memory, no I/O",
                              false,      true,
                              Open,       Close,
                              Add,        AddKey,
                              Get,        Scan,
                              Remove,     nullptr,
                              nullptr};
  return store;
}

}  // namespace bench
