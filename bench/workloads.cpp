// SPDX-License-Identifier: MIT
#include "workloads.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace bench {

namespace {

// A bijection of 64-bit values; distinct inputs give distinct keys.
std::uint64_t Mix(std::uint64_t x) {
  // Each step can be undone modulo 2^64: adding a constant, xoring with a right shift, multiplying
  // by an odd constant. An even multiplier would break the bijection that LabelKey's distinct keys
  // rest on.
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Also cuts: text longer than `length` loses its tail, so a caller that needs distinct results
// must keep its text within the length.
std::string Padded(std::string text, std::size_t length) {
  text.resize(length, ' ');
  return text;
}

// "K" and the number with the blank of a non-negative value.
std::string PacetestKey(std::int64_t n) {
  return "K " + std::to_string(n);
}

// Sixteen hex digits of Mix(n) and eight of a second mix make the 24 characters of a large key.
// The first sixteen alone keep the keys distinct; they do not follow the order of n, so a caller
// that wants key order must sort.
std::string LabelKey(std::int64_t n) {
  char text[32];
  const std::uint64_t a = Mix(static_cast<std::uint64_t>(n));
  const std::uint64_t b = Mix(a ^ 0x5851f42d4c957f2dull);
  std::snprintf(text, sizeof text, "%016llX%08llX", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b & 0xffffffffull));
  // This constructor copies keyLength bytes without stopping at the NUL, so kLarge.keyLength must
  // not exceed the 24 digits written.
  return std::string(text, kLarge.keyLength);
}

std::string LabelRecord(const std::string& key) {
  const std::size_t length = kLarge.recordLength;
  std::string record;
  record.reserve(length);
  for (int line = 0; line < 10 && record.size() < length; ++line) {
    record += Padded("line " + std::to_string(line) + " of " + key, 72);
  }
  return Padded(record, length);
}

// Seven decimal digits: distinct for up to 10,000,000 keys, in key order
// when in number order.
std::string SmallKey(std::int64_t n) {
  char text[24];  // room for any 64-bit value, so the compiler sees no truncation
  // The width is a minimum: 42 gives "0000042", while 10000000 would give eight digits and no
  // longer fit the 7-byte key.
  std::snprintf(text, sizeof text, "%07lld", static_cast<long long>(n));
  return text;
}

// 42 gives "r00000042", the nine bytes of a small record; the length holds up to 99,999,999.
std::string SmallRecord(std::int64_t n) {
  char text[24];
  std::snprintf(text, sizeof text, "r%08lld", static_cast<long long>(n));
  return text;
}

// 1234567 -> "1,234,567" (digits only).
std::string GroupDigits(const std::string& digits) {
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits remains: in "1234567" before index 1 (six
    // left) and index 4 (three left). The test on i keeps "123456" from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
    text.push_back(digits[i]);
  }
  return text;
}

std::string WithCount(std::string text, std::int64_t n) {
  text.append(GroupDigits(std::to_string(n)));
  return text;
}

std::string ShapeId(Shape s) {
  char text[32];
  std::snprintf(text, sizeof text, "k%dr%d", s.keyLength, s.recordLength);
  return text;
}

std::string ShapeTitle(Shape s) {
  char text[32];
  std::snprintf(text, sizeof text, "%d/%d", s.keyLength, s.recordLength);
  return text;
}

// The caller builds `what` before the call, on success too, so in a timed loop that cost falls on
// each store alike.
void Check(bool ok, const Store& store, const std::string& what) {
  if (!ok) Fail(store.name, what);
}

std::filesystem::path BaseDirectory() {
  const char* dir = std::getenv("KEYBOX_BENCH_DIR");
  // An empty variable counts as unset and selects the default directory.
  return dir != nullptr && dir[0] != '\0' ? std::filesystem::path(dir)
                                          : std::filesystem::temp_directory_path() / "keybox-bench";
}

// Serves both the untimed filling in SetUp and the timed insertion workloads. keys[i] and
// values[i] belong together, so the two vectors must stay parallel.
void Insert(const Store& store, void* handle, const WorkloadData& data) {
  if (store.bulk) store.beginBulk(handle);
  for (std::size_t i = 0; i < data.keys.size(); ++i) {
    Check(store.add(handle, data.keys[i], data.values[i]), store, "insertion of " + data.keys[i]);
  }
  if (store.bulk) store.endBulk(handle);
}

}  // namespace

const std::vector<Workload>& AllWorkloads(bool quick) {
  // The list is built once, so the first call's `quick` holds for the whole run, even if that call
  // is FindWorkload's with the default. The vector does not change afterwards, which keeps
  // pointers to its elements valid.
  static const std::vector<Workload> workloads = [quick] {
    std::vector<Workload> w;
    // 99999 is the largest count the 7-byte key allows: "K 99999" fills it, while "K 100000" would
    // be cut to "K 10000" and repeat an earlier key.
    for (std::int64_t n : {1000, 10000, 99999}) {
      w.push_back({WithCount("putkey-", n), WithCount("PutKey, 7/9 (PACETEST), ", n),
                   WorkloadKind::kPutKey, kSmall, n, false});
      w.push_back({WithCount("addrecord-", n), WithCount("AddRecord, 7/9 (PACETEST), ", n),
                   WorkloadKind::kAddRecord, kSmall, n, false});
    }
    // WithCount groups the digits in ids as well as titles; ids lose the commas here, so
    // "putkey-10,000" becomes "putkey-10000".
    for (auto& id : w) std::erase(id.id, ',');
    const std::int64_t keys = quick ? 10000 : 100000;
    struct Kind {
      WorkloadKind kind;
      const char* id;
      const char* title;
    };
    const Kind kinds[] = {
        {WorkloadKind::kInsertInOrder, "insert-ordered", "AddRecord in key order"},
        {WorkloadKind::kInsertRandom, "insert-random", "AddRecord in random order"},
        {WorkloadKind::kGetEqual, "getequal", "GetEqual in random order"},
        {WorkloadKind::kGetNext, "getnext", "GetNext step"},
        {WorkloadKind::kGetPrev, "getprev", "GetPrev step"},
        {WorkloadKind::kDelete, "delete", "DeleteRecord of half in random order"}};
    for (Shape shape : {kSmall, kLarge}) {
      for (const Kind& k : kinds) {
        // The id leaves out the key count, so "getnext-k7r9" names the same workload with and
        // without `quick`; the title shows the count.
        w.push_back({std::string(k.id) + "-" + ShapeId(shape),
                     WithCount(std::string(k.title) + ", " + ShapeTitle(shape) + ", ", keys),
                     k.kind, shape, keys, false});
      }
    }
    // A durable commit costs a few syncs: some hundreds of microseconds to
    // milliseconds, so a thousand of them make a round of about a second.
    const std::int64_t commits = quick ? 200 : 1000;
    for (Shape shape : {kSmall, kLarge}) {
      // The count in the title is that of the keys already in the file, not of the commits timed.
      w.push_back({"durable-" + ShapeId(shape),
                   WithCount("Durable commit of one AddRecord, " + ShapeTitle(shape) + ", ", keys),
                   WorkloadKind::kDurableAdd, shape, keys, false, commits});
    }
    for (const Kind& k : kinds) {
      if (k.kind != WorkloadKind::kGetNext && k.kind != WorkloadKind::kGetPrev) continue;
      // The suffix keeps this id apart from the same scan at the usual size. `quick` does not
      // shrink these two.
      w.push_back({std::string(k.id) + "-" + ShapeId(kSmall) + "-1m",
                   WithCount(std::string(k.title) + ", " + ShapeTitle(kSmall) + ", ", 1000000),
                   k.kind, kSmall, 1000000, true});
    }
    return w;
  }();
  return workloads;
}

// Gives a pointer into the static list, or null when no id matches exactly.
const Workload* FindWorkload(const std::string& id) {
  for (const Workload& w : AllWorkloads()) {
    if (id == w.id) return &w;
  }
  return nullptr;
}

bool ReadsOnly(const Workload& workload) {
  return workload.kind == WorkloadKind::kGetEqual || workload.kind == WorkloadKind::kGetNext ||
         workload.kind == WorkloadKind::kGetPrev;
}

bool Runs(const Store& store, const Workload& workload) {
  const std::string name = store.name;
  // Durable stores and the durable workload go only with each other: if either is durable, both
  // must be.
  if (workload.kind == WorkloadKind::kDurableAdd || store.durable) {
    return workload.kind == WorkloadKind::kDurableAdd && store.durable;
  }
  // rfind with position 0 tests for a prefix, so a name may go on after "KEYBOX" or "LMDB".
  if (workload.referenceOnly && name.rfind("KEYBOX", 0) != 0 && name.rfind("LMDB", 0) != 0)
    return false;
  switch (workload.kind) {
    case WorkloadKind::kGetEqual:
      return store.lookups && store.get != nullptr;
    case WorkloadKind::kGetNext:
    case WorkloadKind::kGetPrev:
      return store.lookups;
    case WorkloadKind::kDelete:
      return store.writes && store.remove != nullptr;
    default:
      return store.writes;
  }
}

WorkloadData MakeWorkloadData(const Workload& workload, std::int64_t limit) {
  // `limit` caps the keys of the file but not the commits of kDurableAdd.
  const std::int64_t keys = std::min(workload.keys, limit);
  const bool small = workload.shape.recordLength == kSmall.recordLength;
  WorkloadData data;
  // The seed is fixed and the shuffles below run in the same sequence, so reading workloads of one
  // shape and size get identical keys and probes. Sharing one built file among them depends on
  // this.
  std::mt19937_64 random(20260101);
  switch (workload.kind) {
    case WorkloadKind::kPutKey:
    case WorkloadKind::kAddRecord:
      // Key 0 is the priming record; the timed keys are 1 to `keys`.
      for (std::int64_t n = 0; n <= keys; ++n) {
        // Blank-padded to the lengths, as the library pads them.
        const std::string key = PacetestKey(n);
        data.keys.push_back(Padded(key, kSmall.keyLength));
        // The longest value, "K 99999/d", fills the nine bytes exactly.
        data.values.push_back(Padded(key + "/d", kSmall.recordLength));
      }
      break;
    case WorkloadKind::kDurableAdd: {
      // The file's keys and, apart from them, the keys the commits add, all
      // in random order.
      const std::int64_t all = keys + workload.commits;
      std::vector<std::string> shuffled;
      for (std::int64_t n = 0; n < all; ++n) shuffled.push_back(small ? SmallKey(n) : LabelKey(n));
      // Shuffling before the split spreads the added keys among those of the file, and as all are
      // distinct, no commit repeats a stored key.
      std::shuffle(shuffled.begin(), shuffled.end(), random);
      for (std::int64_t i = 0; i < all; ++i) {
        const std::string& key = shuffled[static_cast<std::size_t>(i)];
        // stoll reads base 10 despite the leading zeros, so "0000042" gives back 42 and the record
        // matches its key.
        const std::string value = small ? SmallRecord(std::stoll(key)) : LabelRecord(key);
        if (i < keys) {
          data.keys.push_back(key);
          data.values.push_back(value);
        } else {
          data.probes.push_back(key);
          data.probeValues.push_back(value);
        }
      }
      break;
    }
    default: {
      std::vector<std::int64_t> order(static_cast<std::size_t>(keys));
      for (std::int64_t n = 0; n < keys; ++n) order[static_cast<std::size_t>(n)] = n;
      std::vector<std::string> all;
      for (std::int64_t n : order) all.push_back(small ? SmallKey(n) : LabelKey(n));
      // Needed for the large shape, whose mixed keys do not come out in byte order; small keys are
      // already sorted.
      std::sort(all.begin(), all.end());
      if (workload.kind != WorkloadKind::kInsertInOrder)
        std::shuffle(all.begin(), all.end(), random);
      data.keys = all;
      for (const std::string& key : data.keys) {
        data.values.push_back(small ? SmallRecord(std::stoll(key)) : LabelRecord(key));
      }
      if (workload.kind == WorkloadKind::kGetEqual || workload.kind == WorkloadKind::kGetNext ||
          workload.kind == WorkloadKind::kGetPrev || workload.kind == WorkloadKind::kDelete) {
        data.probes = data.keys;
        // A second shuffle, so that lookups and deletions do not follow the order of insertion.
        std::shuffle(data.probes.begin(), data.probes.end(), random);
        // An odd count rounds down: five keys give two deletions.
        if (workload.kind == WorkloadKind::kDelete) data.probes.resize(data.probes.size() / 2);
      }
      break;
    }
  }
  return data;
}

std::int64_t Operations(const Workload& workload, const WorkloadData& data) {
  switch (workload.kind) {
    case WorkloadKind::kPutKey:
    case WorkloadKind::kAddRecord:
      // The priming record at index 0 is not timed: 1,001 keys make 1,000 operations.
      return static_cast<std::int64_t>(data.keys.size()) - 1;
    case WorkloadKind::kInsertInOrder:
    case WorkloadKind::kInsertRandom:
    case WorkloadKind::kGetNext:
    case WorkloadKind::kGetPrev:
      return static_cast<std::int64_t>(data.keys.size());
    case WorkloadKind::kGetEqual:
    case WorkloadKind::kDelete:
    case WorkloadKind::kDurableAdd:
      return static_cast<std::int64_t>(data.probes.size());
  }
  return 0;
}

void* SetUp(const Store& store, const Workload& workload, const WorkloadData& data,
            const std::string& dir) {
  void* handle = store.open(dir, workload.shape.keyLength, workload.shape.recordLength);
  switch (workload.kind) {
    case WorkloadKind::kPutKey:
    case WorkloadKind::kAddRecord:
      // Must come before RunTimed, whose loops for these two kinds start at index 1.
      Check(store.add(handle, data.keys[0], data.values[0]), store, "priming insertion");
      break;
    case WorkloadKind::kInsertInOrder:
    case WorkloadKind::kInsertRandom:
      // The file stays empty, since filling it is what is timed.
      break;
    default:
      Insert(store, handle, data);
      if (store.ready != nullptr) store.ready(handle);
      break;
  }
  return handle;
}

void RunTimed(const Store& store, void* handle, const Workload& workload,
              const WorkloadData& data) {
  switch (workload.kind) {
    case WorkloadKind::kPutKey:
      // beginBulk and endBulk lie inside the timed part, so whatever work a store defers to the
      // end still counts.
      if (store.bulk) store.beginBulk(handle);
      for (std::size_t i = 1; i < data.keys.size(); ++i) {
        Check(store.addKey(handle, data.keys[i]), store, "PutKey of " + data.keys[i]);
      }
      if (store.bulk) store.endBulk(handle);
      break;
    case WorkloadKind::kAddRecord:
      if (store.bulk) store.beginBulk(handle);
      for (std::size_t i = 1; i < data.keys.size(); ++i) {
        Check(store.add(handle, data.keys[i], data.values[i]), store,
              "AddRecord of " + data.keys[i]);
      }
      if (store.bulk) store.endBulk(handle);
      break;
    case WorkloadKind::kInsertInOrder:
    case WorkloadKind::kInsertRandom:
      Insert(store, handle, data);
      break;
    case WorkloadKind::kGetEqual: {
      if (store.beginRead != nullptr) store.beginRead(handle);
      std::string value;
      const auto length = static_cast<std::size_t>(workload.shape.recordLength);
      for (const std::string& key : data.probes) {
        // Compares the length of the value, not its bytes; the size is looked at only after a
        // successful lookup.
        Check(store.get(handle, key, value) && value.size() == length, store, "lookup of " + key);
      }
      if (store.endRead != nullptr) store.endRead(handle);
      break;
    }
    case WorkloadKind::kGetNext:
    case WorkloadKind::kGetPrev: {
      const bool next = workload.kind == WorkloadKind::kGetNext;
      if (store.beginRead != nullptr) store.beginRead(handle);
      const std::int64_t visited = next ? store.scan(handle) : store.scanBack(handle);
      if (store.endRead != nullptr) store.endRead(handle);
      // A scan must visit as many entries as were inserted, so one that ends early or repeats a
      // key stops the program.
      Check(visited == static_cast<std::int64_t>(data.keys.size()), store,
            next ? "GetNext scan count" : "GetPrev scan count");
      break;
    }
    case WorkloadKind::kDurableAdd:
      // No bulk bracket here, even for a store with `bulk` set: each addition has to be a commit
      // of its own.
      for (std::size_t i = 0; i < data.probes.size(); ++i) {
        Check(store.add(handle, data.probes[i], data.probeValues[i]), store,
              "durable AddRecord of " + data.probes[i]);
      }
      break;
    case WorkloadKind::kDelete:
      if (store.bulk) store.beginBulk(handle);
      for (const std::string& key : data.probes) {
        Check(store.remove(handle, key), store, "deletion of " + key);
      }
      if (store.bulk) store.endBulk(handle);
      break;
  }
}

std::string NewStoreDirectory() {
  static int serial = 0;
  const std::filesystem::path dir = BaseDirectory() / ("store-" + std::to_string(++serial));
  // Numbering restarts at 1 in each process, so an earlier run may have left a directory of this
  // name; its files must go before a store is created there.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

void RemoveStoreDirectory(const std::string& dir) {
  // The base directory stays; a directory that is already gone is no error.
  std::filesystem::remove_all(dir);
}

}  // namespace bench
