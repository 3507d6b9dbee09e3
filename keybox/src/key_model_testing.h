// A reference model of one key file and its data file at the engine's level
// (the null key included), for differential tests: std::map keys, record
// numbers handed out newest-freed first, record contents with the chain
// link written over a freed record's first bytes, the current record and
// the position. For tests only.
#ifndef KEYBOX_SRC_KEY_MODEL_TESTING_H_
#define KEYBOX_SRC_KEY_MODEL_TESTING_H_

#include <keybox/keybox.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "format.h"

namespace keybox::internal {

// How many times the usual number of calls a randomized test makes: the
// environment variable KEYBOX_SOAK, 1 when unset.
inline int SoakFactor() {
  const char* soak = std::getenv("KEYBOX_SOAK");
  const int factor = soak != nullptr ? std::atoi(soak) : 1;
  return factor > 0 ? factor : 1;
}

// The seed of a randomized test: KEYBOX_SEED when set (to vary soak runs),
// else the test's own fixed seed.
inline std::uint32_t TestSeed(std::uint32_t fixed) {
  const char* seed = std::getenv("KEYBOX_SEED");
  return seed != nullptr ? static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10)) + fixed
                         : fixed;
}

struct ModelResult {
  std::int16_t status = 0;
  std::string key;           // the key delivered by a successful step
  std::uint32_t record = 0;  // the record number the entry names
};

// The data file: contents of records ever written and the free chain.
struct RecordModel {
  int recordLength = 0;
  std::map<std::uint32_t, std::string> content;
  std::vector<std::uint32_t> freeChain;  // back() is the head
  std::set<std::uint32_t> freed;
  std::uint32_t nextRecord = 1;
  std::uint32_t current = 0;

  std::uint32_t Alloc() {
    if (freeChain.empty()) return nextRecord++;
    const std::uint32_t r = freeChain.back();
    freeChain.pop_back();
    freed.erase(r);
    return r;
  }
  void Free(std::uint32_t r) {
    std::string& bytes = content[r];
    const std::uint32_t head = freeChain.empty() ? 0 : freeChain.back();
    std::uint8_t link[3];
    Put24(link, head);
    bytes.replace(0, 3, reinterpret_cast<const char*>(link), 3);
    freeChain.push_back(r);
    freed.insert(r);
  }
  bool IsFree(std::uint32_t r) const { return freed.count(r) != 0; }
  std::uint32_t Live() const { return nextRecord - 1 - static_cast<std::uint32_t>(freed.size()); }
  // The bytes a read of record r delivers.
  std::string Read(std::uint32_t r) const {
    if (r == 0) return std::string(recordLength, '\0');
    const auto it = content.find(r);
    return it == content.end() ? std::string() : it->second;
  }
};

// One key file: its keys (the null key included) and the position.
struct KeyModel {
  enum class Where { kNone, kAnchor, kEnd };
  int keyLength = 0;
  std::map<std::string, std::uint32_t> keys;
  Where where = Where::kNone;
  std::string anchor;  // on this key, or between where it would be

  explicit KeyModel(int kl) : keyLength(kl) { keys[std::string(kl, '\0')] = 0; }

  bool Empty() const { return keys.size() <= 1; }
  void At(const std::string& key) {
    where = Where::kAnchor;
    anchor = key;
  }
  void Clear() { where = Where::kNone; }

  ModelResult Insert(RecordModel& data, const std::string& key, const std::string* record) {
    At(key);
    if (keys.count(key) != 0) {
      data.current = 0;
      return {kKeyExists, "", 0};
    }
    if (record != nullptr) {
      data.current = data.Alloc();
      data.content[data.current] = *record;
    }
    keys[key] = data.current;
    return {kOk, "", data.current};
  }

  ModelResult Find(RecordModel& data, const std::string& key) {
    if (Empty()) {
      Clear();
      data.current = 0;
      return {kEmptyFile, "", 0};
    }
    At(key);
    const auto it = keys.find(key);
    if (it == keys.end()) {
      data.current = 0;
      return {kKeyNotFound, "", 0};
    }
    data.current = it->second;
    return {kOk, "", it->second};
  }

  ModelResult Next(RecordModel& data) {
    if (Empty()) {
      Clear();
      data.current = 0;
      return {kEmptyFile, "", 0};
    }
    auto it = keys.begin();
    if (where == Where::kEnd) {
      it = keys.end();
    } else if (where == Where::kAnchor) {
      it = keys.upper_bound(anchor);
    }
    if (it == keys.end()) {
      where = Where::kEnd;
      data.current = 0;
      return {kEndOfFile, "", 0};
    }
    At(it->first);
    data.current = it->second;
    return {kOk, it->first, it->second};
  }

  ModelResult Prev(RecordModel& data) {
    if (Empty()) {
      Clear();
      data.current = 0;
      return {kEmptyFile, "", 0};
    }
    if (where == Where::kNone) {
      data.current = 0;
      return {kTopOfFile, "", 0};
    }
    auto it = where == Where::kEnd ? keys.end() : keys.lower_bound(anchor);
    if (it == keys.begin()) {
      Clear();
      data.current = 0;
      return {kTopOfFile, "", 0};
    }
    --it;
    At(it->first);
    data.current = it->second;
    return {kOk, it->first, it->second};
  }

  // DeleteKey; with `data`, DeleteRecord. The caller must not free a record
  // that is free already.
  ModelResult Remove(RecordModel* data, const std::string& key) {
    if (Empty()) return {kEmptyFile, "", 0};
    const auto it = keys.find(key);
    At(key);
    if (it == keys.end()) return {kKeyNotFound, "", 0};
    const std::uint32_t record = it->second;
    keys.erase(it);
    if (Empty()) Clear();
    if (data != nullptr) {
      if (record != 0) data->Free(record);
      data->current = 0;
    }
    return {kOk, "", record};
  }
};

}  // namespace keybox::internal

#endif  // KEYBOX_SRC_KEY_MODEL_TESTING_H_
