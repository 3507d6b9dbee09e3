// std::map in memory, every value (and in a scan every key) copied into the
// caller's strings: the floor of a per-call API that does no I/O at all.
// Beside it the same map behind the locks a KEYBOX call takes, to show what
// those locks alone cost a call.
#include <atomic>
#include <cstdint>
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

// Copies every key and value out, first to last or last to first; each
// step runs inside a `Step` object (the locks of one call, or nothing).
template <typename Step, bool kBackwards>
std::int64_t ScanWith(void* store) {
  auto& m = *static_cast<Memory*>(store);
  std::string key;
  std::string value;
  std::int64_t visited = 0;
  const auto visit = [&](const auto& entry) {
    [[maybe_unused]] const Step step;  // one call a step
    key.assign(entry.first);
    value.assign(entry.second);
    ++visited;
  };
  if constexpr (kBackwards) {
    for (auto it = m.entries.rbegin(); it != m.entries.rend(); ++it) visit(*it);
  } else {
    for (const auto& entry : m.entries) visit(entry);
  }
  return visited;
}

struct NoLocks {};

bool Remove(void* store, const std::string& key) {
  return static_cast<Memory*>(store)->entries.erase(key) == 1;
}

// The locks of one KEYBOX call on a key file and a data file, uncontended:
// the library's lock (an exchange to take, one to give back) and each
// file's lock word (a compare-and-swap to take, an exchange to give back).
// Nothing else of the library's call is done.
struct CallLocks {
  std::atomic<int> library{0};
  std::atomic<std::uint32_t> keyFile{0};
  std::atomic<std::uint32_t> dataFile{0};
};

CallLocks gLocks;

class LockedCall {
 public:
  LockedCall() {
    gLocks.library.exchange(1, std::memory_order_acquire);
    std::uint32_t free = 0;
    gLocks.keyFile.compare_exchange_strong(free, kHolder, std::memory_order_acquire);
    free = 0;
    gLocks.dataFile.compare_exchange_strong(free, kHolder, std::memory_order_acquire);
  }
  ~LockedCall() {
    gLocks.dataFile.exchange(0, std::memory_order_release);
    gLocks.keyFile.exchange(0, std::memory_order_release);
    gLocks.library.exchange(0, std::memory_order_release);
  }
  LockedCall(const LockedCall&) = delete;
  LockedCall& operator=(const LockedCall&) = delete;

 private:
  static constexpr std::uint32_t kHolder = 1;
};

bool LockedAdd(void* store, const std::string& key, const std::string& value) {
  const LockedCall call;
  return Add(store, key, value);
}

bool LockedAddKey(void* store, const std::string& key) {
  const LockedCall call;
  return AddKey(store, key);
}

bool LockedGet(void* store, const std::string& key, std::string& value) {
  const LockedCall call;
  return Get(store, key, value);
}

bool LockedRemove(void* store, const std::string& key) {
  const LockedCall call;
  return Remove(store, key);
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
                              .scan = ScanWith<NoLocks, false>,
                              .scanBack = ScanWith<NoLocks, true>,
                              .remove = Remove,
                              .beginBulk = nullptr,
                              .endBulk = nullptr};
  return store;
}

const Store& LockedStdMapStore() {
  static const Store store = {.name = "std::map + locks",
                              .config =
                                  "std::map as above, each call (each scan step) inside the "
                                  "uncontended locks a KEYBOX call takes: the library lock and "
                                  "the lock words of a key file and a data file",
                              .bulk = false,
                              .lookups = true,
                              .writes = true,
                              .open = Open,
                              .close = Close,
                              .add = LockedAdd,
                              .addKey = LockedAddKey,
                              .get = LockedGet,
                              .scan = ScanWith<LockedCall, false>,
                              .scanBack = ScanWith<LockedCall, true>,
                              .remove = LockedRemove,
                              .beginBulk = nullptr,
                              .endBulk = nullptr};
  return store;
}

}  // namespace bench
