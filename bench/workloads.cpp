#include "workloads.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace bench {

namespace {

// A bijection of 64-bit values; distinct inputs give distinct keys.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

std::string Padded(std::string text, std::size_t length) {
  text.resize(length, ' ');
  return text;
}

// "K" and the number with the blank of a non-negative value.
std::string PacetestKey(std::int64_t n) {
  return "K " + std::to_string(n);
}

std::string LabelKey(std::int64_t n) {
  char text[32];
  const std::uint64_t a = Mix(static_cast<std::uint64_t>(n));
  const std::uint64_t b = Mix(a ^ 0x5851f42d4c957f2dull);
  std::snprintf(text, sizeof text, "%016llX%08llX", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b & 0xffffffffull));
  return std::string(text, kLabelKeyLength);
}

std::string LabelRecord(const std::string& key) {
  std::string record;
  record.reserve(kLabelRecordLength);
  for (int line = 0; line < 10 && record.size() < kLabelRecordLength; ++line) {
    record += Padded("line " + std::to_string(line) + " of " + key, 72);
  }
  return Padded(record, kLabelRecordLength);
}

void Check(bool ok, const Store& store, const std::string& what) {
  if (!ok) Fail(store.name, what);
}

std::filesystem::path BaseDirectory() {
  const char* dir = std::getenv("KEYBOX_BENCH_DIR");
  return dir != nullptr && dir[0] != '\0' ? std::filesystem::path(dir)
                                          : std::filesystem::temp_directory_path() / "keybox-bench";
}

void Insert(const Store& store, void* handle, const WorkloadData& data) {
  if (store.bulk) store.beginBulk(handle);
  for (std::size_t i = 0; i < data.keys.size(); ++i) {
    Check(store.add(handle, data.keys[i], data.values[i]), store, "insertion of " + data.keys[i]);
  }
  if (store.bulk) store.endBulk(handle);
}

}  // namespace

const std::vector<Workload>& AllWorkloads() {
  static const std::vector<Workload> workloads = {
      {"putkey-1000", "PutKey 1,000", WorkloadKind::kPutKey, 1000},
      {"putkey-10000", "PutKey 10,000", WorkloadKind::kPutKey, 10000},
      {"putkey-99999", "PutKey 99,999", WorkloadKind::kPutKey, 99999},
      {"addrecord-1000", "AddRecord 1,000", WorkloadKind::kAddRecord, 1000},
      {"addrecord-10000", "AddRecord 10,000", WorkloadKind::kAddRecord, 10000},
      {"addrecord-99999", "AddRecord 99,999", WorkloadKind::kAddRecord, 99999},
      {"label-insert", "labels: insert", WorkloadKind::kLabelInsert, kLabels},
      {"label-lookup", "labels: GetEqual", WorkloadKind::kLabelLookup, kLabels},
      {"label-scan", "labels: scan", WorkloadKind::kLabelScan, kLabels},
      {"label-delete", "labels: delete half", WorkloadKind::kLabelDelete, kLabels},
  };
  return workloads;
}

const Workload* FindWorkload(const std::string& id) {
  for (const Workload& w : AllWorkloads()) {
    if (id == w.id) return &w;
  }
  return nullptr;
}

bool Runs(const Store& store, const Workload& workload) {
  switch (workload.kind) {
    case WorkloadKind::kLabelLookup:
    case WorkloadKind::kLabelScan:
      return store.lookups;
    default:
      return true;
  }
}

WorkloadData MakeWorkloadData(const Workload& workload, std::int64_t limit) {
  const std::int64_t keys = std::min(workload.keys, limit);
  WorkloadData data;
  std::mt19937_64 random(20260101);
  switch (workload.kind) {
    case WorkloadKind::kPutKey:
    case WorkloadKind::kAddRecord:
      // Key 0 is the priming record; the timed keys are 1 to `keys`.
      for (std::int64_t n = 0; n <= keys; ++n) {
        // Blank-padded to the lengths, as the library pads them.
        const std::string key = PacetestKey(n);
        data.keys.push_back(Padded(key, kPacetestKeyLength));
        data.values.push_back(Padded(key + "/d", kPacetestRecordLength));
      }
      break;
    default:
      for (std::int64_t n = 0; n < keys; ++n) {
        data.keys.push_back(LabelKey(n));
        data.values.push_back(LabelRecord(data.keys.back()));
      }
      data.probes = data.keys;
      std::shuffle(data.probes.begin(), data.probes.end(), random);
      if (workload.kind == WorkloadKind::kLabelDelete) data.probes.resize(data.probes.size() / 2);
      break;
  }
  return data;
}

std::int64_t Operations(const Workload& workload, const WorkloadData& data) {
  switch (workload.kind) {
    case WorkloadKind::kPutKey:
    case WorkloadKind::kAddRecord:
      return static_cast<std::int64_t>(data.keys.size()) - 1;
    case WorkloadKind::kLabelInsert:
    case WorkloadKind::kLabelScan:
      return static_cast<std::int64_t>(data.keys.size());
    case WorkloadKind::kLabelLookup:
    case WorkloadKind::kLabelDelete:
      return static_cast<std::int64_t>(data.probes.size());
  }
  return 0;
}

void* SetUp(const Store& store, const Workload& workload, const WorkloadData& data,
            const std::string& dir) {
  switch (workload.kind) {
    case WorkloadKind::kPutKey:
    case WorkloadKind::kAddRecord: {
      void* handle = store.open(dir, kPacetestKeyLength, kPacetestRecordLength);
      Check(store.add(handle, data.keys[0], data.values[0]), store, "priming insertion");
      return handle;
    }
    case WorkloadKind::kLabelInsert:
      return store.open(dir, kLabelKeyLength, kLabelRecordLength);
    default: {
      void* handle = store.open(dir, kLabelKeyLength, kLabelRecordLength);
      Insert(store, handle, data);
      return handle;
    }
  }
}

void RunTimed(const Store& store, void* handle, const Workload& workload,
              const WorkloadData& data) {
  switch (workload.kind) {
    case WorkloadKind::kPutKey:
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
    case WorkloadKind::kLabelInsert:
      Insert(store, handle, data);
      break;
    case WorkloadKind::kLabelLookup: {
      std::string value;
      for (const std::string& key : data.probes) {
        Check(store.get(handle, key, value) && value.size() == kLabelRecordLength, store,
              "lookup of " + key);
      }
      break;
    }
    case WorkloadKind::kLabelScan:
      Check(store.scan(handle) == static_cast<std::int64_t>(data.keys.size()), store, "scan count");
      break;
    case WorkloadKind::kLabelDelete:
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
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

void RemoveStoreDirectory(const std::string& dir) {
  std::filesystem::remove_all(dir);
}

}  // namespace bench
