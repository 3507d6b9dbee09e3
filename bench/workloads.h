// SPDX-License-Identifier: MIT
// The workloads every store runs, and the keys and values they use.
//
// PACETEST's two: "K n" keys of 7 bytes, PutKey pointing every key at one
// record, or AddRecord with a 9-byte record per key. Then, for each of two
// shapes (7-byte keys with 9-byte records, PACETEST's; 24-byte keys with
// 720-byte records, the mail labels'): AddRecord in key order and in random
// order, GetEqual in random order, a GetNext scan and a GetPrev scan over a
// file filled in random order, and DeleteRecord of half the keys in random
// order. Then, for each shape, durable commits: a file of the shape's keys
// filled and synced in set-up, then AddRecord of new keys in random order,
// each a transaction of its own on stable storage when it returns (the
// durable stores only). Last, GetNext and GetPrev scans over 1,000,000 keys
// of the small shape, for KEYBOX and LMDB only.
#ifndef BENCH_WORKLOADS_H_
#define BENCH_WORKLOADS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "store.h"

namespace bench {

enum class WorkloadKind {
  kPutKey,
  kAddRecord,
  kInsertInOrder,
  kInsertRandom,
  kGetEqual,
  kGetNext,
  kGetPrev,
  kDelete,
  kDurableAdd
};

struct Shape {
  int keyLength;
  int recordLength;
};

inline constexpr Shape kSmall = {7, 9};     // PACETEST's keys and records
inline constexpr Shape kLarge = {24, 720};  // a mail label's key and record

struct Workload {
  std::string id;     // on the command line: "getnext-k7r9"
  std::string title;  // in the table: "GetNext step, 7/9"
  WorkloadKind kind;
  Shape shape;
  std::int64_t keys;         // keys in the file the workload builds or works on
  bool referenceOnly;        // run by KEYBOX and the LMDB configurations only
  std::int64_t commits = 0;  // kDurableAdd: the durable commits timed
};

// Every workload; with `quick` (set once, before the first call) the shape
// workloads work on 10,000 keys instead of 100,000.
const std::vector<Workload>& AllWorkloads(bool quick = false);
const Workload* FindWorkload(const std::string& id);

// Whether `store` runs `workload` at all.
bool Runs(const Store& store, const Workload& workload);
// Whether the workload only reads a file built beforehand (one file per
// store serves every round and every reading workload of the same shape
// and size).
bool ReadsOnly(const Workload& workload);

// The inputs of a workload, built before it is timed.
struct WorkloadData {
  std::vector<std::string> keys;         // in insertion order
  std::vector<std::string> values;       // one per key
  std::vector<std::string> probes;       // lookups, deletions or durable additions, in their order
  std::vector<std::string> probeValues;  // durable additions: one value per probe
};

// The inputs for `workload`, with at most `limit` keys (the counting runs
// work on smaller files than the timing runs). Reading workloads of one
// shape and size get the same inputs.
WorkloadData MakeWorkloadData(const Workload& workload, std::int64_t limit);

// Operations the timed part performs (steps of a scan).
std::int64_t Operations(const Workload& workload, const WorkloadData& data);

// Creates the store in `dir` and does the untimed part: the priming
// AddRecord of PACETEST's workloads, or the file the lookups, the scans,
// the deletions and the durable commits work on.
void* SetUp(const Store& store, const Workload& workload, const WorkloadData& data,
            const std::string& dir);

// The timed part. Stops the program if a store answers wrongly.
void RunTimed(const Store& store, void* handle, const Workload& workload, const WorkloadData& data);

// A new empty directory under the benchmark's temporary directory.
std::string NewStoreDirectory();
void RemoveStoreDirectory(const std::string& dir);

}  // namespace bench

#endif  // BENCH_WORKLOADS_H_
